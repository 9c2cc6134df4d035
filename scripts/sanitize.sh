#!/usr/bin/env bash
# Builds into build-asan with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs all tests there; their timings stay in build-asan/junit.xml.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh asan
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --preset asan
