#!/usr/bin/env bash
# Builds the unit tests with the SSE2 paths switched off (QZ_SIMD=OFF: the
# scalar fallbacks ARM and other processors take) into build-nosimd and runs
# the same tests as scripts/threads.sh. Timings stay in build-nosimd/junit.xml.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2} scripts/build.sh nosimd
ctest --preset nosimd
