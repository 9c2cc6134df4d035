#!/usr/bin/env bash
# Installs what is missing, builds qzconv and qzinfo, converts the bundled
# example examples/ka2048.txt into build/examples/ka2048.qz and prints a
# summary of the resulting trajectory.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
QZ_BUILD_TARGETS="qzconv qzinfo" scripts/build.sh build

mkdir -p build/examples
echo "== build/bin/qzconv examples/ka2048.txt build/examples/ka2048.qz"
build/bin/qzconv examples/ka2048.txt build/examples/ka2048.qz
echo "== build/bin/qzinfo build/examples/ka2048.qz"
build/bin/qzinfo build/examples/ka2048.qz
