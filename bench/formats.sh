#!/usr/bin/env bash
# Times qzconv on a LAMMPS dump beside the same liquid as text input and
# beside `wc -w` on each file (the floor of reading and splitting the words),
# and qzconv on two threads (reading the next scene while the last one is
# searched and written) against one. The commands take turns in every round,
# so that the machine's load falls on all of them alike; medians of the
# rounds, and ratios. Processor time (user + system) beside the wall time:
# two threads gain only when the second core is free; on a loaded machine
# the processor time still shows that they add no work.
#
# usage: bench/formats.sh
# environment:
#   BUILD_DIR       build directory (default: build/ of the repository)
#   ATOMS, SCENES   size of the liquid (default 32000 x 30)
#   ROUNDS          rounds (default 7)
#   SCRATCH_DIR     where the inputs go (default: a temporary directory, removed at the end)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build}
atoms=${ATOMS:-32000}
scenes=${SCENES:-30}
rounds=${ROUNDS:-7}
if [ -n "${SCRATCH_DIR:-}" ]; then
  scratch=$SCRATCH_DIR
  mkdir -p "$scratch"
else
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/qzformats.XXXXXX")
  trap 'rm -rf -- "$scratch"' EXIT
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target qzconv gen_liquid >/dev/null
bin=$build/bin

text=$scratch/liquid.txt
dump=$scratch/liquid.dump
"$bin/gen_liquid" --atoms "$atoms" --scenes "$scenes" -o "$text"
"$bin/gen_liquid" --atoms "$atoms" --scenes "$scenes" --dump -o "$dump"
for f in "$text" "$dump"; do
  "$bin/qzconv" "$f" "$scratch/check.qz" >/dev/null || { echo "qzconv failed on $f" >&2; exit 1; }
done

names=(wc_text wc_dump qz_text_1 qz_text_2 qz_dump_1 qz_dump_2)
run() {
  local cmd
  case $1 in
    wc_text) cmd=(env LC_ALL=C wc -w "$text") ;;
    wc_dump) cmd=(env LC_ALL=C wc -w "$dump") ;;
    qz_text_1) cmd=("$bin/qzconv" --threads 1 "$text" "$scratch/out.qz") ;;
    qz_text_2) cmd=("$bin/qzconv" --threads 2 "$text" "$scratch/out.qz") ;;
    qz_dump_1) cmd=("$bin/qzconv" --threads 1 "$dump" "$scratch/out.qz") ;;
    qz_dump_2) cmd=("$bin/qzconv" --threads 2 "$dump" "$scratch/out.qz") ;;
  esac
  /usr/bin/time -f "%U %S" -o "$scratch/cpu" "${cmd[@]}" >/dev/null
}
declare -A times cpus
for name in "${names[@]}"; do run "$name"; done  # warm the page cache
for ((r = 0; r < rounds; ++r)); do
  k=$r
  for ((j = 0; j < ${#names[@]}; ++j)); do
    name=${names[$(((k + j) % ${#names[@]}))]}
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
printf "input: %d atoms x %d scenes; text %.1f MB, dump %.1f MB (id type xs ys zs, ids shuffled)\n" "$atoms" "$scenes" \
  "$(echo "$(stat -c %s "$text") / 1000000" | bc -l)" "$(echo "$(stat -c %s "$dump") / 1000000" | bc -l)"
echo "$rounds interleaved rounds, medians:"
printf "  %-26s %8s %10s %10s\n" command seconds "vs wc -w" "cpu s"
row() {
  awk -v n="$1" -v t="${med[$2]}" -v w="${med[$3]}" -v c="${cpu[$2]}" \
    'BEGIN { printf "  %-26s %8.3f %9.2fx %10.3f\n", n, t / 1e6, t / w, c / 1e6 }'
}
row "wc -w text" wc_text wc_text
row "wc -w dump" wc_dump wc_dump
row "qzconv text, 1 thread" qz_text_1 wc_text
row "qzconv text, 2 threads" qz_text_2 wc_text
row "qzconv dump, 1 thread" qz_dump_1 wc_dump
row "qzconv dump, 2 threads" qz_dump_2 wc_dump
awk -v d="${med[qz_dump_2]}" -v t="${med[qz_text_2]}" -v d1="${med[qz_dump_1]}" -v t1="${med[qz_text_1]}" 'BEGIN {
  printf "dump / text, 2 threads: %.2fx; 1 thread: %.2fx\n", d / t, d1 / t1
  printf "two threads against one: text %.2fx faster, dump %.2fx faster\n", t1 / t, d1 / d }'
