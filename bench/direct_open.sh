#!/usr/bin/env bash
# The first scene of a LAMMPS dump opened directly in the viewer against
# qzconv on its first frame plus the viewer's open of the result
# (direct_open_bench: interleaved rounds, medians, ratio).
#
# usage: bench/direct_open.sh
# environment:
#   BUILD_DIR       build directory (default: build/ of the repository)
#   ATOMS, SCENES   size of the liquid (default 100000 x 1)
#   ROUNDS          rounds (default 7)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build}
atoms=${ATOMS:-100000}
scenes=${SCENES:-1}
rounds=${ROUNDS:-7}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qzdirect.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
cmake -S "$repo" -B "$build" -DQZ_BENCH=ON >/dev/null
cmake --build "$build" --target qzconv gen_liquid direct_open_bench >/dev/null
bin=$build/bin

dump=$scratch/liquid.lammpstrj
"$bin/gen_liquid" --atoms "$atoms" --scenes "$scenes" --dump -o "$dump"
echo "$atoms atoms x $scenes frames, $(du -h "$dump" | cut -f1)"
"$bin/direct_open_bench" --rounds "$rounds" --qzconv "$bin/qzconv" "$dump"
