#!/usr/bin/env bash
# Installs everything a fresh Debian machine needs to build, test and run
# qzconv and orbvue: compilers and build tools, GoogleTest, Qt 6, libUEMF,
# the real readers the export tests compare against (emf2svg, Ngraph-gtk),
# the X tools of the end-to-end tests (Xvfb, openbox, xdotool, ImageMagick),
# ffmpeg (orbvue --movie runs it; ffprobe reads the movies back), and the
# desktop tools the install test checks the desktop entry and file type with,
# libzstd (zstd input) and the zstd program (the benchmarks compress with it).
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config
  libgtest-dev googletest
  clang libclang-rt-14-dev
  qt6-base-dev qt6-qpa-plugins libgl-dev libvulkan-dev fonts-dejavu-core
  libuemf-dev emf2svg ngraph-gtk
  libdeflate-dev
  xvfb xauth openbox xdotool x11-utils imagemagick
  zlib1g-dev libzstd-dev zstd
  python3 python3-numpy python3-pil
  hyperfine parallel
  ffmpeg desktop-file-utils xdg-utils shared-mime-info libfile-mimeinfo-perl
)

# Not needed to build or test: gromacs and python3-mdanalysis make the
# fixtures of tests/data/make_gromacs_fixtures.sh (committed), and
# MDAnalysis, when present, is what the binary readers' test compares with.

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
