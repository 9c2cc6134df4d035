#!/usr/bin/env bash
# qzcat_test.sh QZCONV QZCAT SOURCE_DIR WORKDIR
# 1. Converts inputs of every kind whole and by frame ranges, joins the ranges
#    with qzcat and compares the join with the whole run byte for byte.
# 2. Parts that do not fit are refused with a message naming the difference,
#    and nothing is written: an older output stays, no temporary file is left.
set -euo pipefail

qzconv=$1 qzcat=$2 src=$3 work=$4
rm -rf "$work"
mkdir -p "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

conv() {  # conv OUT INPUT OPTIONS...: qzconv, quiet unless it fails
  local out=$1 in=$2
  shift 2
  "$qzconv" "$@" "$in" "$out" >"$work/conv.log" 2>&1 || { cat "$work/conv.log"; fail "qzconv $* $in failed"; }
}

# Seven frames, TIMESTEP 300 to 600: with --every 3 the first part below
# holds one scene and its scene time, 3 x (50 x 0.001), is not the whole
# run's (450 - 300) x 0.001 to the bit; the second part's is.
{
  cat "$src/tests/data/lammps_atom.dump"
  awk -v shift=250 '/^ITEM: TIMESTEP/ { print; getline; $1 = $1 + shift; print; next } { print }' \
    "$src/tests/data/lammps_atom.dump" | awk '/^ITEM: TIMESTEP/ { n++ } n <= 2'
} >"$work/seven.dump"
[ "$(grep -c 'ITEM: TIMESTEP' "$work/seven.dump")" -eq 7 ] || fail "seven.dump does not hold seven frames"

# input | qzconv options | frame ranges of the parts
cases=(
  "$work/seven.dump|--bonds none --every 3|0-2 3-"
  "examples/ka2048.txt||0-29 30-69 70-"
  "examples/ka2048.txt|--every 3|0-32 33-65 66-"
  "examples/ka2048.txt|--format 32 --scale 2|0-0 1-98 99-"
  "tests/data/lammps_atom.dump|--bonds none --color type|0-1 2-2 3-"
  "tests/data/lj_fcc_melt.dump|--format 32 --color coordination --cutoff 1-1=1.433 --bond-slots 7|0-0 1-3 4-"
  "tests/data/lammps_custom_xu.dump.gz|--scale 3.5|0-2 3-"
  "tests/data/si_sw.dump|--every 2 --bonds auto --bond-slots 2|0-1 2-"
  "tests/data/water_spce.dump|--dt 0.002 --elements 1=O,2=H --color type --radius type --bonds auto --bond-slots 2|0-1 2-3"
  "tests/data/ase_cuau.xyz|--group1 Cu --scale 1.5|0-0 1-2 3-"
  "tests/data/lammps_types.xyz|--dt 0.5 --scale 3.5 --box 4.4814047465571649,4.4814047465571649,4.4814047465571649|0-1 2-4"
)
n=0 legends=0
for c in "${cases[@]}"; do
  IFS='|' read -r input opts ranges <<<"$c"
  n=$((n + 1))
  dir=$work/join$n
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  [[ $input == /* ]] || input=$src/$input
  # shellcheck disable=SC2086
  conv "$dir/whole.qz" "$input" $opts
  parts=()
  k=0
  for r in $ranges; do
    # shellcheck disable=SC2086
    conv "$dir/part$k.qz" "$input" $opts --frames "$r"
    parts+=("$dir/part$k.qz")
    k=$((k + 1))
  done
  "$qzcat" "${parts[@]}" "$dir/joined.qz" >"$dir/cat.out" 2>&1 || { cat "$dir/cat.out"; fail "qzcat refused $c"; }
  cmp "$dir/whole.qz" "$dir/joined.qz" || fail "the join of $ranges differs from one run: $c"
  # The legend too: the parts' joined, or none when the parts have none.
  if [ -e "$dir/whole.legend" ]; then
    cmp "$dir/whole.legend" "$dir/joined.legend" || fail "the joined legend differs from one run's: $c"
    legends=$((legends + 1))
  else
    [ ! -e "$dir/joined.legend" ] || fail "a legend was written for parts without one: $c"
  fi
  grep -q "scenes written" "$dir/cat.out" || fail "qzcat did not say what it wrote: $(cat "$dir/cat.out")"
done
echo "$n joins equal to one run, $legends with legends"
[ "$legends" -ge 2 ] || fail "too few joins with legends"

# Colour codes by coordination: each part's legend names the codes its own
# scenes use; the join names those of all of them, as one run's does.
d=$work/legend
mkdir -p "$d"
conv "$d/whole.qz" "$src/tests/data/lj_fcc_melt.dump" --color coordination --cutoff 1-1=1.433 --bond-slots 7
conv "$d/p0.qz" "$src/tests/data/lj_fcc_melt.dump" --color coordination --cutoff 1-1=1.433 --bond-slots 7 --frames 0-0
conv "$d/p1.qz" "$src/tests/data/lj_fcc_melt.dump" --color coordination --cutoff 1-1=1.433 --bond-slots 7 --frames 1-
cmp -s "$d/p0.legend" "$d/whole.legend" && fail "the first frame's legend is already the whole run's: no union tested"
"$qzcat" "$d/p0.qz" "$d/p1.qz" "$d/joined.qz" >/dev/null || fail "qzcat refused the coordination parts"
cmp "$d/whole.legend" "$d/joined.legend" || fail "the union of the legends differs from one run's"

# Material for the refusals: ka2048 in ranges, and parts that differ in one
# thing each.
r=$work/refuse
mkdir -p "$r"
ka=$src/examples/ka2048.txt
conv "$r/a.qz" "$ka" --frames 0-9
conv "$r/b.qz" "$ka" --frames 10-19
conv "$r/c.qz" "$ka" --frames 20-29
conv "$r/b32.qz" "$ka" --frames 10-19 --format 32
conv "$r/bslots.qz" "$ka" --frames 10-19 --bond-slots 3
conv "$r/bradius.qz" "$ka" --frames 10-19 --radius type --radii 1=0.5,2=0.7
conv "$r/ta.qz" "$ka" --frames 0-9 --color type
conv "$r/tb.qz" "$ka" --frames 10-19 --color type
conv "$r/tc.qz" "$ka" --frames 10-19 --color type
rm "$r/tc.legend"
conv "$r/td.qz" "$ka" --frames 10-19 --color type
sed -i 's/group 2/group two/' "$r/td.legend"
conv "$r/te.qz" "$ka" --frames 10-19 --color type --time-unit fs
gzip -c "$r/b.qz" >"$r/b.qz.gz"
conv "$r/other.qz" "$src/tests/data/lammps_atom.dump" --bonds none --frames 1-
# The same atoms in a larger box: the header's second line holds the edges.
awk 'NR == 2 { $1 = $1 + 1 } { print }' "$ka" >"$r/wide.txt"
conv "$r/bbox.qz" "$r/wide.txt" --frames 10-19
head -c -10 "$r/b.qz" >"$r/cut.qz"
cat "$r/b.qz" >"$r/long.qz"
printf 'x' >>"$r/long.qz"
cp "$ka" "$r/text.txt"

# Two atoms in 66000 scenes: two parts of 33000 make more scenes than a
# format 01 header counts (the join must not wrap the count to 464).
awk 'BEGIN { for (s = 0; s < 66000; ++s) print "2\nframe\nH 1 1 1\nH 2 2 2" }' >"$r/many.xyz"
conv "$r/many1.qz" "$r/many.xyz" --box 10,10,10 --bonds none --frames 0-32999
conv "$r/many2.qz" "$r/many.xyz" --box 10,10,10 --bonds none --frames 33000-

# name | expected status | message (extended regex) | arguments (OUT is the output)
refusals=(
  "truncated part|1|cut.qz is not a complete part: its header announces 10 scenes, it holds 9 and [0-9]+ bytes more|a.qz cut.qz OUT"
  "bytes after the last scene|1|long.qz is not a complete part: its header announces 10 scenes, it holds 10 and 1 bytes more|a.qz long.qz OUT"
  "mismatched atoms|1|other.qz does not fit .*a.qz: its number of atoms is 108, that of .*a.qz is 2048|a.qz other.qz OUT"
  "different variant|1|b32.qz does not fit .*a.qz: its variant is format 32, that of .*a.qz is format 01|a.qz b32.qz OUT"
  "different bond slots|1|bslots.qz does not fit .*: its number of bond slots is 6144, that of .*a.qz is 4096|a.qz bslots.qz OUT"
  "different box|1|bbox.qz does not fit .*: its box x minimum is -21.4132, that of .*a.qz is -20.9132|a.qz bbox.qz OUT"
  "different radius table|1|bradius.qz does not fit .*: its radius table entry 0 is |a.qz bradius.qz OUT"
  "gap in times|1|c.qz does not continue .*a.qz: its start time is [0-9.]+ ps, the scene after the 10 scenes before it is at|a.qz c.qz OUT"
  "parts out of order|1|a.qz does not continue .*b.qz|b.qz a.qz OUT"
  "repeated part|1|a.qz does not continue .*a.qz|a.qz a.qz OUT"
  "one part only|2|give at least two parts and the output|a.qz OUT"
  "output equal to an input|1|the output .*b.qz is the part .*b.qz|a.qz b.qz b.qz"
  "output a link to an input|1|the output .*link.qz is the part .*a.qz|a.qz b.qz link.qz"
  "not a trajectory|1|cannot read .*text.txt: This file is not QZ file!|a.qz text.txt OUT"
  "missing part|1|cannot read .*missing.qz|a.qz missing.qz OUT"
  "unknown option|2|--fast|--fast a.qz b.qz OUT"
  "more scenes than format 01 counts|1|the parts hold 66000 scenes, more than the 65535 a format 01 trajectory holds|many1.qz many2.qz OUT"
  "a part without the legend of the others|1|tc.qz has no legend beside it .*tc.legend.*, .*ta.qz has one|ta.qz tc.qz OUT"
  "a legend that names a code otherwise|1|td.qz does not fit .*ta.qz: its legend gives colour code 3 the label \"group two\", the legend before it \"group 2\"|ta.qz td.qz OUT"
  "a legend of another time unit|1|te.qz does not fit .*ta.qz: its legend gives the time unit \"fs\", the first \"\"|ta.qz te.qz OUT"
  "a compressed part|1|b.qz.gz looks like a compressed trajectory: decompress it with gunzip first|a.qz b.qz.gz OUT"
  "a named pipe as a part|1|cannot read .*fifo: not a regular file|a.qz fifo OUT"
  "a named pipe as the output|1|cannot create .*fifo: |a.qz b.qz fifo"
  "a folder as the output|1|cannot create .*folder: |a.qz b.qz folder"
)
ln -s a.qz "$r/link.qz"
mkfifo "$r/fifo"
mkdir "$r/folder"
for c in "${refusals[@]}"; do
  IFS='|' read -r name want message args <<<"$c"
  printf 'older output\n' >"$r/OUT"
  cp "$r/b.qz" "$r/b.keep"
  argv=()
  for a in $args; do
    case $a in -*) argv+=("$a") ;; *) argv+=("$r/$a") ;; esac
  done
  status=0
  "$qzcat" "${argv[@]}" >"$r/out" 2>"$r/err" || status=$?
  [ "$status" -eq "$want" ] || fail "$name: status $status, not $want: $(cat "$r/err")"
  grep -Eq -- "$message" "$r/err" || fail "$name: no message matching '$message': $(cat "$r/err")"
  [ "$want" -eq 2 ] || grep -q "nothing was written\|cannot read" "$r/err" || fail "$name: not said that nothing was written"
  [ "$(cat "$r/OUT")" = "older output" ] || fail "$name: the older output was replaced"
  cmp -s "$r/b.qz" "$r/b.keep" || fail "$name: a part was changed"
  [ -z "$(find "$r" -name '*.part*')" ] || fail "$name: a temporary file was left: $(find "$r" -name '*.part*')"
  [ -L "$r/link.qz" ] || fail "$name: the link was replaced"
  [ -p "$r/fifo" ] && [ -d "$r/folder" ] || fail "$name: the named pipe or the folder was replaced"
done
echo "${#refusals[@]} refusals"

[ ! -e "$r/OUT.legend" ] || fail "a refused join wrote a legend"

# A join replaces an older output of its name.
"$qzcat" "$r/a.qz" "$r/b.qz" "$r/OUT" >/dev/null || fail "qzcat refused a.qz b.qz"
conv "$r/ab.qz" "$ka" --frames 0-19
cmp "$r/ab.qz" "$r/OUT" || fail "the join of 0-9 and 10-19 differs from --frames 0-19"

"$qzcat" --version | grep -q "^qzcat (Orbvue) " || fail "--version"
"$qzcat" --help | grep -q "^usage: qzcat PART.qz... OUT.qz" || fail "--help"
echo "qzcat checks passed"
