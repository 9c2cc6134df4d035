#!/usr/bin/env bash
# The whole `orbvue --render` of the 30,000-atom trajectory (100 scenes,
# 60,000 bond slots) at 1024 x 768 into BMP files, as drawn (--antialias 1)
# and smoothed (--antialias K), the runs interleaved round by round:
# medians of elapsed and processor seconds, frames per second, and the
# ratio of the two.
#
# usage: bench/antialias.sh
# environment:
#   BUILD_DIR      build directory (default: build/ of the repository)
#   SCRATCH_DIR    where the trajectory and pictures go (default: a fresh
#                  temporary directory, removed at the end)
#   ROUNDS         rounds, each one run of every factor (default 5)
#   ANTIALIAS      the smoothed run's factor (default 2)
#   RENDER_SCENES  scenes of the trajectory (default 100)
#   FORMAT         bmp or png (default bmp)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build}
rounds=${ROUNDS:-5}
k=${ANTIALIAS:-2}
scenes=${RENDER_SCENES:-100}
format=${FORMAT:-bmp}
size=1024x768

if [ -n "${SCRATCH_DIR:-}" ]; then
  scratch=$SCRATCH_DIR
  mkdir -p "$scratch"
else
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/qzsmooth.XXXXXX")
  trap 'rm -rf -- "$scratch"' EXIT
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target orbvue >/dev/null
bin=$build/bin

# The generator (QZ_BENCH) only when the trajectory is not in SCRATCH_DIR yet.
traj=$scratch/atoms30k_$scenes.qz
if [ ! -f "$traj" ]; then
  cmake --build "$build" --target gen_trajectory >/dev/null
  "$bin/gen_trajectory" --atoms 30000 --bonds 60000 --scenes "$scenes" --format 01 -o "$traj" 2>/dev/null
fi

echo "machine: $(nproc) cores, $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo);" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"

# One run: "elapsed user system" in seconds.
run() {  # factor
  local TIMEFORMAT='%R %U %S'
  { time "$bin/orbvue" --render "$scratch/pictures$1" --overwrite --format "$format" --size "$size" \
      --antialias "$1" "$traj" >/dev/null 2>&1; } 2>&1
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

declare -A wall cpu
for ((r = 0; r < rounds; ++r)); do
  for f in 1 "$k"; do
    read -r e u s < <(run "$f")
    wall[$f]+="$e "
    cpu[$f]+="$(awk -v u="$u" -v s="$s" 'BEGIN {print u + s}') "
  done
done

echo
echo "orbvue --render, $scenes scenes x 30,000 atoms, $size $format, medians of $rounds interleaved rounds"
printf "%-14s %10s %12s %10s\n" "antialias" "elapsed s" "processor s" "frames/s"
for f in 1 "$k"; do
  e=$(tr ' ' '\n' <<<"${wall[$f]}" | grep . | median)
  c=$(tr ' ' '\n' <<<"${cpu[$f]}" | grep . | median)
  printf "%-14s %10.3f %12.3f %10.1f\n" "$f" "$e" "$c" "$(awk -v n="$scenes" -v e="$e" 'BEGIN {print n / e}')"
  eval "e$f=$e"
done
awk -v a="$e1" -v b="$(eval echo "\$e$k")" -v k="$k" 'BEGIN {printf "antialias %d takes %.2fx the time of antialias 1\n", k, b / a}'
# The same pictures twice over are no proof of anything, but different ones
# would show that the factors did not reach the drawing.
if cmp -s "$scratch/pictures1/0000.$format" "$scratch/pictures$k/0000.$format"; then
  echo "warning: the first pictures of both factors are equal" >&2
fi
