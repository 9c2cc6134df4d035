#!/usr/bin/env bash
# Configures and builds with CMake and Ninja.
#
#   scripts/build.sh [BUILD_DIR [CMAKE_ARGS...]]
#
# BUILD_DIR defaults to build; CMAKE_ARGS go to the configure step (the build
# type defaults to RelWithDebInfo). QZ_BUILD_TARGETS="a b" builds only those
# targets. Does not install packages: scripts/setup.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
shift || true

cmake -G Ninja -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
targets=()
for t in ${QZ_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" "${targets[@]}"
