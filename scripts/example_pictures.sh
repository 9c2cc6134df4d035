#!/usr/bin/env bash
# Makes the two example pictures of the README's "Pictures for papers and
# talks" from the bundled example, with the commands shown there:
#   paper.png  white background, dark box, fitted, smoothed, with a legend
#   slide.png  transparent background, fitted to the atoms, smoothed
#
#   scripts/example_pictures.sh [BIN_DIR [OUT_DIR]]
#
# BIN_DIR holds qzconv and orbvue (default: build them into build/bin);
# OUT_DIR receives the trajectory and the pictures (default build/examples).
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${1:-}
out=${2:-build/examples}
if [ -z "$bin" ]; then
  QZ_BUILD_TARGETS="qzconv orbvue" scripts/build.sh build >/dev/null
  bin=build/bin
fi
mkdir -p "$out"

"$bin/qzconv" examples/ka2048.txt "$out/ka2048.qz" >/dev/null

# For a paper: black on white, a dark box, the colours explained.
"$bin/orbvue" --export "$out/paper.png" --size 1200x900 --fit --antialias 3 --legend \
  --set "background color(R,G,B) : 255,255,255" --set "foreground color(R,G,B) : 40,40,40" \
  --set "alpha : 25" --set "beta : 20" "$out/ka2048.qz"

# For a slide: the balls alone on a transparent background, filling a 16:9
# picture.
"$bin/orbvue" --export "$out/slide.png" --size 1600x900 --fit atoms --antialias 2 --transparent \
  --set "frame(off=0) : 0" --set "alpha : 25" --set "beta : 20" "$out/ka2048.qz"

echo "$out/paper.png"
echo "$out/slide.png"
