#!/usr/bin/env bash
# Builds the unit tests with ThreadSanitizer into build-tsan and runs those
# labelled threads: the drawing worker, the frame drawn in two bands, the
# frame writer, the converter's reading thread and, through the program, the
# batch writer threads. Any report fails the run. Timings stay in
# build-tsan/junit.xml.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2} scripts/build.sh tsan
# Reports go to the test's output; the programs the tests start (orbvue,
# qzconv) are instrumented too and fail with exit code 66 on a report.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --preset tsan
