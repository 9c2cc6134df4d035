#!/usr/bin/env bash
# Installs what is missing, builds qzconv, qzinfo and orbvue, converts the
# bundled example examples/ka2048.txt into build/examples/ka2048.qz, prints a
# summary of it, then shows it: in the viewer window when a display is there
# ($DISPLAY or $WAYLAND_DISPLAY), otherwise as pictures of every scene in
# build/examples/frames/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
QZ_BUILD_TARGETS="qzconv qzinfo orbvue" scripts/build.sh build

mkdir -p build/examples
echo "== build/bin/qzconv examples/ka2048.txt build/examples/ka2048.qz"
build/bin/qzconv examples/ka2048.txt build/examples/ka2048.qz
echo "== build/bin/qzinfo build/examples/ka2048.qz"
build/bin/qzinfo build/examples/ka2048.qz

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "== build/bin/orbvue build/examples/ka2048.qz (Q closes the window)"
  exec build/bin/orbvue build/examples/ka2048.qz
fi

echo "== no display: build/bin/orbvue --render build/examples/frames build/examples/ka2048.qz"
rm -rf build/examples/frames
build/bin/orbvue --render build/examples/frames build/examples/ka2048.qz
echo "The pictures of the scenes are in build/examples/frames/ (0000.bmp, 0001.bmp, ...)."
