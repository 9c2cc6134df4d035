#!/usr/bin/env bash
# Builds the viewer benchmarks, writes synthetic trajectories into a scratch
# directory, times TMainForm::RenderScene on them with render_bench (read, sort
# and draw per frame at 1024 x 768), then times the whole `orbvue --render`
# process over the scenes of the 30,000-atom trajectory.
#
# usage: bench/render.sh
# environment:
#   BUILD_DIR     build directory (default: build/ of the repository); the
#                 viewer must be enabled in it (QZ_VIEWER, the default)
#   SCRATCH_DIR   where the trajectories and pictures go (default: a fresh
#                 temporary directory, removed at the end)
#   FRAMES        frames timed by render_bench, after one warm-up (default 15)
#   RUNS          runs of orbvue --render; the best counts (default 3)
#   RENDER_SCENES scenes of the 30,000-atom trajectory (default 100)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build}
frames=${FRAMES:-15}
runs=${RUNS:-3}
render_scenes=${RENDER_SCENES:-100}
size=1024x768

if [ -n "${SCRATCH_DIR:-}" ]; then
  scratch=$SCRATCH_DIR
  mkdir -p "$scratch"
else
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/qzrender.XXXXXX")
  trap 'rm -rf -- "$scratch"' EXIT
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target gen_trajectory render_bench orbvue >/dev/null
bin=$build/bin

gen() { "$bin/gen_trajectory" "$@" 2>/dev/null; }
gen --atoms 1000000 --scenes 5 -o "$scratch/atoms1m.qz"
gen --atoms 100000 --bonds 200000 --scenes 10 -o "$scratch/atoms100k.qz"
gen --atoms 30000 --bonds 60000 --scenes "$render_scenes" --format 01 -o "$scratch/atoms30k.qz"

echo "machine: $(nproc) cores, $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo);" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "RenderScene(true) at $size, ms per frame, median of $frames frames (view turned 2 degrees a frame);"
echo "elapsed time; 'cpu': the processor time of the same calls (far below 'total': a busy machine)"
printf "%-30s %10s %10s %6s %6s %6s %6s %7s %7s %7s\n" "trajectory" "atoms" "bond slots" "read" "keys" "sort" "draw" "total" "cpu" "RSS MB"
bench() {  # label, file, extra options
  local label=$1 file=$2
  shift 2
  "$bin/render_bench" --frames "$frames" --size "$size" --row "$label" "$@" "$file" 2>/dev/null
}
bench "format 32, no bonds" "$scratch/atoms1m.qz"
bench "format 32, no bonds, all shown" "$scratch/atoms1m.qz" --zoom 0.41
bench "format 32, 55% of slots filled" "$scratch/atoms100k.qz"
bench "format 01, 55% of slots filled" "$scratch/atoms30k.qz"
echo "(RSS: the process's maximum, Qt included; 'all shown': zoomed out until the whole box fits)"
echo

# The whole batch process: start-up, open, every scene drawn and written as a
# 24-bit BMP.
pictures=$scratch/pictures
# Every run draws over the pictures of the one before.
render=("$bin/orbvue" --render "$pictures" --overwrite --size "$size" "$scratch/atoms30k.qz")
rss_kb=""
if [ -x /usr/bin/time ] && /usr/bin/time -f '%M' -o "$scratch/render.rss" "${render[@]}" >/dev/null 2>&1; then
  rss_kb=$(tail -n 1 "$scratch/render.rss")
fi
if command -v hyperfine >/dev/null; then
  hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$scratch/render.csv" \
    "${render[*]} 2>/dev/null" >/dev/null
  # command,mean,stddev,median,user,system,min,max
  read -r best mean user sys < <(awk -F, 'NR == 2 {print $7, $2, $5, $6}' "$scratch/render.csv")
else
  "${render[@]}" 2>/dev/null
  best=""
  for ((k = 0; k < runs; ++k)); do
    t0=${EPOCHREALTIME/[.,]/}
    "${render[@]}" 2>/dev/null
    t1=${EPOCHREALTIME/[.,]/}
    s=$(awk -v us=$((t1 - t0)) 'BEGIN {printf "%.4f", us / 1e6}')
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$s; fi
  done
  mean=$best user="" sys=""
fi
written=$(find "$pictures" -name '*.bmp' | wc -l)
echo "orbvue --render $size, 30,000 atoms (format 01, 60,000 bond slots), $written scenes, best of $runs:"
awk -v best="$best" -v mean="$mean" -v user="$user" -v sys="$sys" -v n="$written" -v rss="$rss_kb" 'BEGIN {
  printf "  %.2f s (mean %.2f s", best, mean
  if (user != "") printf "; user %.2f s, system %.2f s", user, sys
  printf "), %.1f ms a scene", best * 1000 / n
  if (rss != "") printf ", max RSS %.1f MB", rss / 1024
  printf "\n" }'
