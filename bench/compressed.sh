#!/usr/bin/env bash
# Times qzconv on the liquid's LAMMPS dump gzip- and zstd-compressed, beside
# the plain dump: the decompression read ahead on its own thread (two
# threads, the default) against the decompression in line (--threads 1, the
# scene reading in line too), and, given BEFORE, another qzconv (an older
# build, which inflates gzip in the reading thread) on the same files. The
# commands take turns in every round, so that the machine's load falls on
# all of them alike; medians of the rounds for the wall time and the
# processor time (user + system).
#
# usage: bench/compressed.sh
# environment:
#   BUILD_DIR       build directory (default: build/ of the repository)
#   BEFORE          another qzconv to time on the same files (optional)
#   ATOMS, SCENES   size of the liquid (default 32000 x 30)
#   ROUNDS          rounds (default 7)
#   SCRATCH_DIR     where the inputs go (default: a temporary directory, removed at the end)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build}
atoms=${ATOMS:-32000}
scenes=${SCENES:-30}
rounds=${ROUNDS:-7}
before=${BEFORE:-}
if [ -n "${SCRATCH_DIR:-}" ]; then
  scratch=$SCRATCH_DIR
  mkdir -p "$scratch"
else
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/qzcompressed.XXXXXX")
  trap 'rm -rf -- "$scratch"' EXIT
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DQZ_BENCH=ON >/dev/null
fi
cmake --build "$build" --target qzconv gen_liquid >/dev/null
bin=$build/bin

dump=$scratch/liquid.dump
[ -s "$dump" ] || "$bin/gen_liquid" --atoms "$atoms" --scenes "$scenes" --dump -o "$dump"
[ -s "$dump.gz" ] || gzip -6 -c "$dump" >"$dump.gz"
[ -s "$dump.zst" ] || zstd -q -3 -c "$dump" >"$dump.zst"
"$bin/qzconv" "$dump" "$scratch/plain.qz" >/dev/null
for f in "$dump.gz" "$dump.zst"; do
  for t in 1 2; do
    "$bin/qzconv" --threads $t "$f" "$scratch/check.qz" >/dev/null
    cmp -s "$scratch/plain.qz" "$scratch/check.qz" || { echo "$f, --threads $t: not the plain dump's bytes" >&2; exit 1; }
  done
done

names=(dump_2 gz_1 gz_2 zst_1 zst_2)
[ -n "$before" ] && names+=(before_gz_1 before_gz_2)
run() {
  local cmd
  case $1 in
    dump_2) cmd=("$bin/qzconv" "$dump" "$scratch/out.qz") ;;
    gz_1) cmd=("$bin/qzconv" --threads 1 "$dump.gz" "$scratch/out.qz") ;;
    gz_2) cmd=("$bin/qzconv" --threads 2 "$dump.gz" "$scratch/out.qz") ;;
    zst_1) cmd=("$bin/qzconv" --threads 1 "$dump.zst" "$scratch/out.qz") ;;
    zst_2) cmd=("$bin/qzconv" --threads 2 "$dump.zst" "$scratch/out.qz") ;;
    before_gz_1) cmd=("$before" --threads 1 "$dump.gz" "$scratch/out.qz") ;;
    before_gz_2) cmd=("$before" --threads 2 "$dump.gz" "$scratch/out.qz") ;;
  esac
  /usr/bin/time -f "%U %S" -o "$scratch/cpu" "${cmd[@]}" >/dev/null
}
declare -A times cpus
for name in "${names[@]}"; do run "$name"; done  # warm the page cache
for ((r = 0; r < rounds; ++r)); do
  for ((j = 0; j < ${#names[@]}; ++j)); do
    name=${names[$(((r + j) % ${#names[@]}))]}
    t0=${EPOCHREALTIME/[.,]/}
    run "$name"
    t1=${EPOCHREALTIME/[.,]/}
    times[$name]+="$((t1 - t0)) "
    cpus[$name]+="$(awk '{printf "%d", ($1 + $2) * 1e6}' "$scratch/cpu") "
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
declare -A med cpu
for name in "${names[@]}"; do
  med[$name]=$(median "${times[$name]}")
  cpu[$name]=$(median "${cpus[$name]}")
done

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf "input: %d atoms x %d scenes; dump %.1f MB, gzip -6 %.1f MB, zstd -3 %.1f MB\n" "$atoms" "$scenes" \
  "$(echo "$(stat -c %s "$dump") / 1000000" | bc -l)" "$(echo "$(stat -c %s "$dump.gz") / 1000000" | bc -l)" \
  "$(echo "$(stat -c %s "$dump.zst") / 1000000" | bc -l)"
echo "$rounds interleaved rounds, medians:"
printf "  %-34s %8s %8s\n" command "wall s" "cpu s"
row() { awk -v n="$1" -v t="${med[$2]}" -v c="${cpu[$2]}" 'BEGIN { printf "  %-34s %8.3f %8.3f\n", n, t / 1e6, c / 1e6 }'; }
row "plain dump, 2 threads" dump_2
row "gzip, 1 thread (inflated in line)" gz_1
row "gzip, 2 threads (inflated ahead)" gz_2
row "zstd, 1 thread" zst_1
row "zstd, 2 threads (decompressed ahead)" zst_2
if [ -n "$before" ]; then
  row "BEFORE: gzip, 1 thread" before_gz_1
  row "BEFORE: gzip, 2 threads" before_gz_2
  awk -v b="${med[before_gz_2]}" -v a="${med[gz_2]}" -v bc="${cpu[before_gz_2]}" -v ac="${cpu[gz_2]}" 'BEGIN {
    printf "gzip, 2 threads, BEFORE / now: wall %.2fx, cpu %.2fx\n", b / a, bc / ac }'
fi
awk -v g1="${med[gz_1]}" -v g2="${med[gz_2]}" -v z1="${med[zst_1]}" -v z2="${med[zst_2]}" -v d="${med[dump_2]}" 'BEGIN {
  printf "two threads against one: gzip %.2fx faster, zstd %.2fx faster\n", g1 / g2, z1 / z2
  printf "against the plain dump, 2 threads: gzip %.2fx, zstd %.2fx\n", g2 / d, z2 / d }'
