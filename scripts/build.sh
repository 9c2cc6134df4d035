#!/usr/bin/env bash
# Configures and builds with CMake and Ninja, through the presets of
# CMakePresets.json.
#
#   scripts/build.sh [PRESET | BUILD_DIR] [CMAKE_ARGS...]
#
# PRESET is one of release, asan, tsan, nosimd, fuzz and builds into its own
# folder (build, build-asan, ...); a BUILD_DIR builds the release preset
# there. The default is build. CMAKE_ARGS go to the configure step.
# QZ_BUILD_TARGETS="a b" builds only those targets. Does not install
# packages: scripts/setup.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."

where=${1:-build}
shift || true

targets=()
for t in ${QZ_BUILD_TARGETS:-}; do targets+=(--target "$t"); done

case $where in
  release | asan | tsan | nosimd | fuzz)
    cmake --preset "$where" "$@"
    if [ ${#targets[@]} -eq 0 ]; then
      cmake --build --preset "$where"
    else
      cmake --build --preset "$where" "${targets[@]}"
    fi
    ;;
  *)
    cmake --preset release -B "$where" "$@"
    cmake --build "$where" "${targets[@]}"
    ;;
esac
