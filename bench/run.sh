#!/usr/bin/env bash
# Builds the converter and the benchmarks, writes a synthetic liquid into a
# scratch directory and times qzconv on it against the floor of reading and
# splitting the same text (wc -w), then runs the bond-search benchmark.
#
# usage: bench/run.sh
# environment:
#   BUILD_DIR          build directory (default: build/ of the repository)
#   SCRATCH_DIR        where the input and the trajectory go (default: a
#                      fresh temporary directory, removed at the end)
#   ATOMS, SCENES      size of the liquid (default 32000 x 30)
#   RUNS               timed runs of each command; the best counts (default 5)
#   QUADRATIC_SCENES   scenes for the every-pair bond search (default 2; it
#                      takes about 20 s a scene at 32000 atoms)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build}
atoms=${ATOMS:-32000}
scenes=${SCENES:-30}
runs=${RUNS:-5}
quadratic=${QUADRATIC_SCENES:-2}

if [ -n "${SCRATCH_DIR:-}" ]; then
  scratch=$SCRATCH_DIR
  mkdir -p "$scratch"
else
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/qzbench.XXXXXX")
  trap 'rm -rf -- "$scratch"' EXIT
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target qzconv gen_liquid bonds_bench >/dev/null
bin=$build/bin

input=$scratch/liquid.txt
output=$scratch/liquid.qz
"$bin/gen_liquid" --atoms "$atoms" --scenes "$scenes" -o "$input"
bytes=$(stat -c %s "$input")
numbers=$(LC_ALL=C wc -w <"$input")

# Best wall time in seconds of `runs` runs (after one unmeasured run) of a
# command whose output is thrown away.
best_of() {
  "$@" >/dev/null
  local best="" k t0 t1 ns
  for ((k = 0; k < runs; ++k)); do
    t0=${EPOCHREALTIME/[.,]/}
    "$@" >/dev/null
    t1=${EPOCHREALTIME/[.,]/}
    ns=$(((t1 - t0) * 1000))
    if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
  done
  echo "$best"
}

status=0
"$bin/qzconv" "$input" "$output" >/dev/null || status=$?
if [ "$status" -ne 0 ]; then
  echo "qzconv stopped with status $status on the generated input" >&2
  exit 1
fi
out_bytes=$(stat -c %s "$output")

cat_ns=$(best_of cat "$input")
wc_ns=$(LC_ALL=C best_of wc -w "$input")
qz_ns=$(best_of "$bin/qzconv" "$input" "$output")

row() {  # name, nanoseconds
  awk -v name="$1" -v ns="$2" -v bytes="$bytes" -v wc="$wc_ns" 'BEGIN {
    printf "%-22s %10.3f %10.1f %9.1fx\n", name, ns / 1e9, bytes / 1e6 / (ns / 1e9), ns / wc }'
}

echo "machine: $(nproc) cores, $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)"
awk -v a="$atoms" -v s="$scenes" -v b="$bytes" -v n="$numbers" -v o="$out_bytes" 'BEGIN {
  printf "input:   %d atoms x %d scenes, %.1f MB, %d numbers; trajectory %.1f MB\n", a, s, b / 1e6, n, o / 1e6 }'
echo
printf "%-22s %10s %10s %10s\n" "best of $runs" "seconds" "input MB/s" "vs wc -w"
row "cat (read only)" "$cat_ns"
row "wc -w (LC_ALL=C)" "$wc_ns"
row "qzconv" "$qz_ns"
awk -v ns="$qz_ns" -v s="$scenes" 'BEGIN { printf "qzconv per scene: %.1f ms\n", ns / 1e6 / s }'
echo
"$bin/bonds_bench" --atoms "$atoms" --scenes "$scenes" --quadratic-scenes "$quadratic"
