#!/usr/bin/env bash
# Installs what is missing, builds everything into build/ and runs all tests;
# their timings stay in build/junit.xml.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh release
ctest --preset release
