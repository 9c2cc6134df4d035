#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a user would:
# the installed programs run from another folder (a picture exported there
# has balls, from the installed sprite sheet), the desktop entry passes
# desktop-file-validate, the file type is recognised by xdg-mime and gio from
# a temporary XDG_DATA_HOME (by the ".qz" name and by either magic alone),
# the icons are there at every size, the manual pages format cleanly and name
# every option their program's --help names, and the DEB package holds it all.
# Checks whose tools are not installed are skipped with a note.
#
#   install_test.sh BUILD_DIR SOURCE_DIR EXAMPLE.txt WORK_DIR
set -euo pipefail

build=$(realpath "$1")
source=$(realpath "$2")
example=$(realpath "$3")
work=$4
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
skip() { echo "skipped: $*"; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

for f in bin/orbvue bin/qzconv bin/qzinfo bin/qzcat share/orbvue/ball.bmp share/orbvue/bondc.dat share/orbvue/ball.dat share/orbvue/orbvue.cfg \
    share/applications/orbvue.desktop share/mime/packages/orbvue.xml \
    share/icons/hicolor/scalable/apps/orbvue.svg \
    share/man/man1/orbvue.1 share/man/man1/qzconv.1 share/man/man1/qzinfo.1 share/man/man1/qzcat.1 \
    share/orbvue/tools/mda2qz.py share/doc/orbvue/README.md; do
  [ -s "$prefix/$f" ] || fail "the install lacks $f"
done
for size in 16 22 24 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/orbvue.png
  if [ -s "$icon" ]; then
    got=$(/usr/bin/python3 -c "from PIL import Image; im = Image.open('$icon'); print(im.size[0], im.size[1], im.mode)")
    [ "$got" = "$size $size RGBA" ] || fail "icon ${size}x${size}: $got"
  else
    fail "no ${size}x${size} icon"
  fi
done
/usr/bin/python3 -c "import xml.etree.ElementTree as ET; r = ET.parse('$prefix/share/icons/hicolor/scalable/apps/orbvue.svg').getroot(); assert r.tag.endswith('svg') and r.findall('.//{http://www.w3.org/2000/svg}circle')" ||
  fail "the SVG icon is no SVG drawing"
if command -v rsvg-convert >/dev/null; then
  rsvg-convert -o "$work/svg.png" "$prefix/share/icons/hicolor/scalable/apps/orbvue.svg" || fail "rsvg-convert cannot draw the SVG icon"
fi

# The installed programs, from a folder that holds nothing of theirs.
run=$work/elsewhere
mkdir -p "$run"
cd "$run"
env -u DISPLAY -u WAYLAND_DISPLAY PATH="$prefix/bin:$PATH" XDG_CONFIG_HOME="$work/no-config" bash -c '
  set -e
  qzconv "$1" run.qz >/dev/null
  qzinfo run.qz >/dev/null
  qzconv --frames 0-4 "$1" a.qz >/dev/null
  qzconv --frames 5-9 "$1" b.qz >/dev/null
  qzconv --frames 0-9 "$1" ab.qz >/dev/null
  qzcat a.qz b.qz joined.qz >/dev/null
  cmp ab.qz joined.qz
  orbvue --export run.png --scene 3 --size 240x180 run.qz 2>export.log
  orbvue --export fit.png --size 800x600 run.qz 2>>export.log
  orbvue --info run.qz >info.txt
  for p in orbvue qzconv qzinfo qzcat; do $p --version; done >versions.txt
' _ "$example" || fail "the installed programs failed: $(cat "$run"/*.log 2>/dev/null)"
grep -q "ball.bmp" "$run/export.log" 2>/dev/null && fail "the installed orbvue warned about ball.bmp: $(cat "$run/export.log")"
balls=$(/usr/bin/python3 -c "
import numpy as np
from PIL import Image
img = np.asarray(Image.open('$run/run.png').convert('RGB')).astype(int)
mean = img.mean(axis=2)
print(int(((mean > 20) & (mean < 235)).sum()))" 2>/dev/null || echo 0)
[ "$balls" -gt 1000 ] || fail "the picture exported by the installed orbvue has no balls ($balls ball pixels)"
# The install's start-up settings fit the box at every open: what is drawn
# spans most of the picture (the settings' zoom alone leaves it small).
span=$(/usr/bin/python3 -c "
import numpy as np
from PIL import Image
img = np.asarray(Image.open('$run/fit.png').convert('RGB')).astype(int)
ys, xs = np.nonzero(img.sum(axis=2) > 0)
print(int(100 * max((xs.max() - xs.min() + 1) / img.shape[1], (ys.max() - ys.min() + 1) / img.shape[0])))" 2>/dev/null || echo 0)
[ "$span" -ge 85 ] || fail "the installed orbvue did not fit the picture at the open (it spans $span %)"
[ "$(wc -l <"$run/versions.txt")" -eq 4 ] || fail "--version: $(cat "$run/versions.txt")"

# The desktop entry.
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$prefix/share/applications/orbvue.desktop" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate has remarks: $out"
else
  skip "desktop-file-validate is not installed"
fi
grep -qx 'Exec=orbvue %f' "$prefix/share/applications/orbvue.desktop" || fail "the entry does not run orbvue %f"
grep -qx 'MimeType=application/x-qz-trajectory;' "$prefix/share/applications/orbvue.desktop" || fail "the entry names no MimeType"

# The file type, from a temporary data home: by name, and by either magic alone.
data=$work/xdg-data
mkdir -p "$data/mime/packages"
cp "$prefix/share/mime/packages/orbvue.xml" "$data/mime/packages/"
types=$work/types
mkdir -p "$types"
cp "$run/run.qz" "$types/by-name.qz"
cp "$run/run.qz" "$types/format01.data"
{ printf 'QZ-32 /Velta-Dorvanek Laboratory'; head -c 200 /dev/zero; } >"$types/format32.data"
printf 'QZ-33 /Velta-Dorvanek Laboratory and more' >"$types/other.data"
expect() {  # tool, file, type
  local got
  case $1 in
    xdg-mime) got=$(XDG_DATA_HOME=$data XDG_CURRENT_DESKTOP=X-Generic xdg-mime query filetype "$types/$2" 2>&1 || true) ;;
    gio) got=$(XDG_DATA_HOME=$data gio info -a standard::content-type "$types/$2" 2>&1 |
      sed -n 's/^ *standard::content-type: //p') ;;
  esac
  [ "$got" = "$3" ] || fail "$1 calls $2 '$got', expected $3"
}
if command -v update-mime-database >/dev/null; then
  # It notes that the temporary data home is not among the folders searched.
  update-mime-database "$data/mime" >"$work/update-mime-database.log" 2>&1
  for tool in xdg-mime gio; do
    if command -v "$tool" >/dev/null && { [ "$tool" != xdg-mime ] || command -v mimetype >/dev/null; }; then
      expect "$tool" by-name.qz application/x-qz-trajectory
      expect "$tool" format01.data application/x-qz-trajectory
      expect "$tool" format32.data application/x-qz-trajectory
      expect "$tool" other.data text/plain  # a near miss of the magic is not a trajectory
    else
      skip "$tool (with its file-type reader) is not installed"
    fi
  done
else
  skip "update-mime-database is not installed"
fi

[ -x "$prefix/share/orbvue/tools/mda2qz.py" ] || fail "mda2qz.py is installed without execute permission"

# The manual pages: no formatter warnings, every option of --help named.
for p in orbvue qzconv qzinfo qzcat; do
  page=$prefix/share/man/man1/$p.1
  warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "groff cannot format $p.1"
  [ -z "$warnings" ] || fail "groff warns about $p.1: $warnings"
  for option in $("$prefix/bin/$p" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "${option//-/\\-}" "$page" || fail "$p.1 does not describe $option (its --help names it)"
  done
done

# The DEB package: the same files under /usr.
if command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null; then
  (cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || fail "cpack failed: $(tail -n 20 "$work/cpack.log")"
  deb=$(ls "$work"/package/*.deb 2>/dev/null | head -n 1)
  if [ -n "$deb" ]; then
    contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
    for f in ./usr/bin/orbvue ./usr/bin/qzconv ./usr/bin/qzinfo ./usr/bin/qzcat ./usr/share/orbvue/ball.bmp \
        ./usr/share/orbvue/tools/mda2qz.py ./usr/share/doc/orbvue/README.md ./usr/share/man/man1/qzcat.1 \
        ./usr/share/applications/orbvue.desktop ./usr/share/mime/packages/orbvue.xml \
        ./usr/share/icons/hicolor/48x48/apps/orbvue.png ./usr/share/man/man1/orbvue.1; do
      grep -qxF -- "$f" <<<"$contents" || fail "the package lacks $f"
    done
    depends=$(dpkg-deb --field "$deb" Depends)
    grep -q libqt6 <<<"$depends" || fail "the package depends on no Qt library: $depends"
  else
    fail "cpack made no .deb: $(tail -n 20 "$work/cpack.log")"
  fi
else
  skip "dpkg-deb or dpkg-shlibdeps is not installed: no DEB package checked"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures install checks failed" >&2
  exit 1
fi
echo "all install checks passed"
