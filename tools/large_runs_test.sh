#!/usr/bin/env bash
# large_runs_test.sh QZCONV QZCAT ORBVUE|- INPUT WORKDIR
# The README's "Large runs" recipe for GNU parallel, on a small input: the
# frame ranges converted by parallel and joined by qzcat give the trajectory
# of one qzconv run, and the scene ranges rendered by parallel give the
# pictures of one orbvue run, byte for byte. ORBVUE "-": no viewer built, the
# conversion only. Exits 77 (skipped) without GNU parallel.
set -euo pipefail

qzconv=$1 qzcat=$2 orbvue=$3 input=$4 work=$5
if ! parallel --version 2>/dev/null | grep -q "GNU parallel"; then
  echo "GNU parallel is not installed (Debian parallel): skipped"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/home" "$work/bin"
work=$(realpath "$work")
# parallel keeps its notes in the home folder: a fresh one, not the user's.
export HOME=$work/home
# The recipe's commands by their installed names.
ln -s "$(realpath "$qzconv")" "$work/bin/qzconv"
ln -s "$(realpath "$qzcat")" "$work/bin/qzcat"
[ "$orbvue" = - ] || ln -s "$(realpath "$orbvue")" "$work/bin/orbvue"
export PATH=$work/bin:$PATH
cp "$input" "$work/run.txt"
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

qzconv run.txt whole.qz >whole.log 2>&1 || { cat whole.log; fail "the one qzconv run failed"; }

# As in the README, with ranges of 25 frames.
parallel --halt now,fail=1 qzconv --threads 1 --frames {} run.txt part-{#}.qz ::: 0-24 25-49 50-74 75- >parts.log 2>&1 ||
  { cat parts.log; fail "parallel qzconv failed"; }
qzcat part-{1..4}.qz run.qz && rm part-{1..4}.qz
cmp whole.qz run.qz || fail "the parallel conversion differs from one qzconv run"
[ -z "$(ls part-* 2>/dev/null)" ] || fail "parts left behind"
echo "parallel conversion equal to one run"

[ "$orbvue" != - ] || exit 0
# The pictures of one run, then those of the pieces into one folder.
orbvue --render one --size 160x120 --format png run.qz >one.log 2>&1 || { cat one.log; fail "the one orbvue run failed"; }
mkdir frames
parallel --halt now,fail=1 orbvue --render frames --overwrite --size 160x120 --format png --scenes {1} --start-number {2} run.qz \
  ::: 0-24 25-49 50-74 75- :::+ 0 25 50 75 >render.log 2>&1 || { cat render.log; fail "parallel orbvue failed"; }
[ "$(ls one | wc -l)" -eq 100 ] || fail "one run drew $(ls one | wc -l) pictures, not 100"
diff <(ls one) <(ls frames) || fail "the pieces drew other pictures than one run"
for f in one/*; do
  cmp -s "$f" "frames/${f#one/}" || fail "frames/${f#one/} differs from that of one run"
done
echo "parallel render equal to one run"
