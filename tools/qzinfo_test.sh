#!/usr/bin/env bash
# qzinfo_test.sh QZCONV QZINFO INPUT.txt WORKDIR
# Converts the header and the first three and a half scenes of INPUT with
# qzconv, then checks qzinfo's summary against the numbers in INPUT's header,
# and checks that qzinfo fails clearly on files it cannot read.
set -euo pipefail

qzconv=$1 qzinfo=$2 input=$3 work=$4
rm -rf "$work"
mkdir -p "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# The nine header numbers, one token per line.
tokens=$work/tokens
tr -s ' \t\r\n' '\n' <"$input" | sed '/^$/d' >"$tokens"
mapfile -t header < <(head -n 9 "$tokens")
[ "${#header[@]}" -eq 9 ] || fail "$input has no nine-number header"
n1=${header[1]} n2=${header[2]} announced=${header[3]}
n=$((n1 + n2))
[ "$n" -gt 1 ] || fail "the example has too few atoms"
[ "$announced" -gt 3 ] || fail "the example has too few scenes"

# Three complete scenes, then half of the fourth: the simulation "still running".
complete=3
head -n $((9 + 3 * n * complete + 3 * (n / 2))) "$tokens" | paste -sd ' ' >"$work/part.txt"
"$qzconv" "$work/part.txt" "$work/part.qz" >"$work/conv.out" 2>&1 || {
  cat "$work/conv.out"
  fail "qzconv failed"
}

"$qzinfo" "$work/part.qz" >"$work/info.out" 2>"$work/info.err" || {
  cat "$work/info.out" "$work/info.err"
  fail "qzinfo failed on a good file"
}
cat "$work/info.out"

expect() {  # expect REGEX: a line of the summary matches it
  grep -Eq "$1" "$work/info.out" || fail "no summary line matches '$1'"
}
expect "^variant +QZ-01 "
expect "^atoms +$n per scene\$"
expect "^bond slots +$((2 * n)) per scene\$"
expect "^scenes +$announced announced, $complete complete\$"
expect "^radius table +$n "

# Scene 0 and the last complete scene: bonds fit the slots, and the colour
# histogram covers every atom exactly once.
for k in 0 $((complete - 1)); do
  awk -v k="$k" -v n="$n" -v slots=$((2 * n)) '
    $1 == "scene" && $2 == k { found = 1; bonds = $3; inslots = $6; getline; hist = $0 }
    END {
      if (!found) { print "no line for scene " k; exit 1 }
      if (inslots != slots || bonds < 0 || bonds > slots) { print "scene " k ": bad bond count " bonds "/" inslots; exit 1 }
      sub(/^ *colour codes /, "", hist)
      total = 0
      m = split(hist, parts, ", ")
      for (i = 1; i <= m; ++i) { split(parts[i], kv, " x"); total += kv[2] }
      if (total != n) { print "scene " k ": colour histogram counts " total " atoms, not " n; exit 1 }
    }' "$work/info.out" || fail "scene $k summary is wrong"
done

# Cut right after the first scene plus a few bytes: one complete scene left.
header_bytes=$((104 + 8 * n))
scene_bytes=$((7 * n + 5 * 2 * n))
[ "$(stat -c %s "$work/part.qz")" -eq $((header_bytes + complete * scene_bytes)) ] ||
  fail "part.qz does not hold exactly $complete scenes"
head -c $((header_bytes + scene_bytes + 10)) "$work/part.qz" >"$work/one.qz"
"$qzinfo" "$work/one.qz" >"$work/one.out" || fail "qzinfo failed on a file with one complete scene"
grep -Eq "^scenes +$announced announced, 1 complete\$" "$work/one.out" || fail "one.qz: wrong scene count"

# Files it cannot read: exit status 1 and a message naming the file.
bad() {  # bad FILE: qzinfo must fail on it with status 1
  local status=0
  "$qzinfo" "$1" >"$work/bad.out" 2>"$work/bad.err" || status=$?
  [ "$status" -eq 1 ] || fail "qzinfo exited $status on $1, not 1"
  grep -q "cannot read $1" "$work/bad.err" || fail "no clear error for $1: $(cat "$work/bad.err")"
}
head -c 60 "$work/part.qz" >"$work/header-cut.qz"
head -c $((header_bytes - 4)) "$work/part.qz" >"$work/radius-cut.qz"
bad "$work/header-cut.qz"
bad "$work/radius-cut.qz"
bad "$work/part.txt"
bad "$work/missing.qz"
# Simulation output, compressed or not, gets the hint to convert it first.
gzip -c "$work/part.txt" >"$work/part.txt.gz"
zstd -q -c "$work/part.txt" >"$work/part.txt.zst"
for f in "$work/part.txt" "$work/part.txt.gz" "$work/part.txt.zst"; do
  bad "$f"
  grep -q "looks like simulation text output: convert it with qzconv first" "$work/bad.err" ||
    fail "no hint to convert $f: $(cat "$work/bad.err")"
done
# A compressed trajectory only wants unpacking.
gzip -c "$work/part.qz" >"$work/part.qz.gz"
zstd -q -c "$work/part.qz" >"$work/part.qz.zst"
for pair in "gz:gunzip" "zst:zstd -d"; do
  f=$work/part.qz.${pair%%:*}
  bad "$f"
  grep -qF "looks like a compressed trajectory: decompress it with ${pair#*:} first" "$work/bad.err" ||
    fail "no hint to decompress $f: $(cat "$work/bad.err")"
done

# The legend qzconv writes beside a trajectory: printed after the scenes,
# one "code  label" line each; none without a legend file.
grep -q "^legend" "$work/info.out" && fail "a legend is printed for a trajectory without one"
"$qzconv" --color type --radius type "$work/part.txt" "$work/typed.qz" >"$work/typed.out" 2>&1 || {
  cat "$work/typed.out"
  fail "qzconv --color type failed"
}
[ "$(cat "$work/typed.legend")" = "$(printf '1\tgroup 1\n3\tgroup 2')" ] || fail "typed.legend: $(cat "$work/typed.legend")"
"$qzinfo" "$work/typed.qz" >"$work/typed.info" || fail "qzinfo failed on typed.qz"
tail -n 3 "$work/typed.info" >"$work/typed.tail"
printf 'legend          %s\n                 1  group 1\n                 3  group 2\n' "$work/typed.legend" |
  cmp -s - "$work/typed.tail" || fail "qzinfo's legend lines: $(cat "$work/typed.tail")"
grep -Eq "^radius values +1 x$n\$" "$work/typed.info" || fail "--radius type without elements: every ball 1"

status=0
"$qzinfo" >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "qzinfo without arguments exited $status, not 2"
echo "qzinfo summary checks passed"
