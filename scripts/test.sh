#!/usr/bin/env bash
# Installs what is missing, builds everything into build/ and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh build
ctest --test-dir build --output-on-failure -j2
