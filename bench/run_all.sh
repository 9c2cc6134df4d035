#!/usr/bin/env bash
# Every workload of the speed table beside its peer or floor, in one
# round-robin run: each round runs every workload once, in turn, so that a
# change of load on this shared machine touches them all alike. Prints the
# median of each over the rounds, the ratio to its peer, the target, and the
# load average before and after. Installs nothing: peers that are not there
# are skipped with a note (bench/README.md says where the packages are listed).
#
# usage: bench/run_all.sh
# environment:
#   BUILD_DIR    build directory (default: build/ of the repository)
#   SCRATCH_DIR  where inputs and outputs go (default: a temporary directory,
#                removed at the end; given, it is kept and its inputs reused)
#   ROUNDS       timed rounds after one warm-up round (default 5)
#   SKIP_1M      1: leave out the 1,000,000-atom workloads (quick check)
#   ONLY         a regular expression: only the workloads whose names match
#                (e.g. ONLY='pair|distance' for the searches by pairs of
#                types); only the programs they need are built
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build}
rounds=${ROUNDS:-5}
size=1024x768

if [ -n "${SCRATCH_DIR:-}" ]; then
  scratch=$SCRATCH_DIR
  mkdir -p "$scratch"
else
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/qzall.XXXXXX")
  trap 'rm -rf -- "$scratch"' EXIT
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
want() { [ -z "${ONLY:-}" ] || [[ "$1" =~ $ONLY ]]; }
viewer=0
want "frame|render|PNG" && viewer=1
targets=(qzconv gen_liquid bonds_bench)
[ "$viewer" = 1 ] && targets+=(gen_trajectory render_bench orbvue)
for t in "${targets[@]}"; do cmake --build "$build" --target "$t" >/dev/null; done
bin=$build/bin
export QT_QPA_PLATFORM=offscreen

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# Inputs, made once per scratch directory.
make_input() {  # file, command...
  local file=$1
  shift
  [ -s "$file" ] || "$@" >/dev/null 2>&1
}
make_input "$scratch/liquid.txt" "$bin/gen_liquid" --atoms 32000 --scenes 30 -o "$scratch/liquid.txt"
if [ "$viewer" = 1 ]; then
make_input "$scratch/a100k.qz" "$bin/gen_trajectory" --atoms 100000 --bonds 200000 --scenes 10 -o "$scratch/a100k.qz"
make_input "$scratch/a30k.qz" "$bin/gen_trajectory" --atoms 30000 --bonds 60000 --scenes 100 --format 01 -o "$scratch/a30k.qz"
fi
if [ "${SKIP_1M:-0}" != 1 ] && [ "$viewer" = 1 ]; then
  make_input "$scratch/a1m.qz" "$bin/gen_trajectory" --atoms 1000000 --scenes 5 -o "$scratch/a1m.qz"
  make_input "$scratch/a1m_bonds.qz" "$bin/gen_trajectory" --atoms 1000000 --bonds 2000000 --scenes 3 -o "$scratch/a1m_bonds.qz"
fi

notes=()
have_py() { /usr/bin/python3 -c "import $1" >/dev/null 2>&1; }

# The liquid as a GROMACS XTC file (MDAnalysis's writer), converted by
# qzconv beside MDAnalysis only reading it (its process, and its frame loop
# alone as it prints it).
xtc_ok=0
if want "xtc" && have_py MDAnalysis; then
  make_input "$scratch/liquid.xtc" /usr/bin/python3 "$repo/bench/make_xtc.py" "$scratch/liquid.txt" "$scratch/liquid.xtc"
  [ -s "$scratch/liquid.xtc" ] && xtc_ok=1
elif want "xtc"; then
  notes+=("XTC workload skipped: no MDAnalysis for /usr/bin/python3 (apt-get install python3-mdanalysis)")
fi

# Peers for file -> picture read the same scene as an XYZ file.
jmol_jar=""
[ "$viewer" = 1 ] && for j in /usr/share/jmol/JmolData.jar /usr/share/java/JmolData.jar; do [ -f "$j" ] && jmol_jar=$j && break; done
if [ "$viewer" = 0 ]; then
  jmol_jar=""
elif [ -n "$jmol_jar" ] && command -v java >/dev/null; then
  for n in 100k 1m; do
    [ "$n" = 1m ] && [ "${SKIP_1M:-0}" = 1 ] && continue
    [ -s "$scratch/a$n.xyz" ] || /usr/bin/python3 "$repo/bench/qz_to_xyz.py" "$scratch/a$n.qz" 0 "$scratch/a$n.xyz"
  done
else
  jmol_jar=""
  notes+=("Jmol skipped: no JmolData.jar (apt-get install jmol)")
fi
pymol_ok=0
if [ "$viewer" = 1 ] && command -v pymol >/dev/null; then
  pymol_ok=1
  [ -s "$scratch/a100k.xyz" ] || /usr/bin/python3 "$repo/bench/qz_to_xyz.py" "$scratch/a100k.qz" 0 "$scratch/a100k.xyz"
elif [ "$viewer" = 1 ]; then
  notes+=("PyMOL skipped: not installed (apt-get install pymol)")
fi

# Workloads: name, kind, command. Kind "wall" times the whole process;
# "ms" takes the figure the program prints (the last number of its output).
names=()
kinds=()
cmds=()
add() {  # name kind command
  want "$1" || return 0
  names+=("$1")
  kinds+=("$2")
  cmds+=("$3")
}
q() { printf '%q' "$1"; }
add "wc -w liquid" wall "LC_ALL=C wc -w $(q "$scratch/liquid.txt")"
# The same count in a UTF-8 locale, where this wc is faster on plain ASCII.
utf8_locale=$(locale -a 2>/dev/null | grep -m1 -iE '^c\.utf-?8$' || true)
[ -n "$utf8_locale" ] && add "wc -w liquid utf8" wall "LC_ALL=$utf8_locale wc -w $(q "$scratch/liquid.txt")"
add "qzconv liquid" wall "$(q "$bin/qzconv") $(q "$scratch/liquid.txt") $(q "$scratch/liquid.qz")"
if [ "$xtc_ok" = 1 ]; then
  add "qzconv xtc" wall "$(q "$bin/qzconv") $(q "$scratch/liquid.xtc") $(q "$scratch/liquid_xtc.qz")"
  add "xtc MDAnalysis read" wall "/usr/bin/python3 $(q "$repo/bench/mda_read_xtc.py") $(q "$scratch/liquid.xtc")"
  add "xtc MDAnalysis loop ms" ms "/usr/bin/python3 $(q "$repo/bench/mda_read_xtc.py") $(q "$scratch/liquid.xtc")"
fi
add "bond search ms/scene" ms "$(q "$bin/bonds_bench") --input $(q "$scratch/liquid.txt") --reps 1 --quadratic-scenes 0 | awk '/BondFinder::Find/ {print \$3}'"
peer_bonds=()
if ! want "bond search"; then
  :
elif [ -f "$repo/bench/bonds_peer.py" ] && "$bin/bonds_bench" --help 2>&1 | grep -q -- --write-coords; then
  [ -s "$scratch/liquid.coords" ] ||
    "$bin/bonds_bench" --input "$scratch/liquid.txt" --reps 1 --quadratic-scenes 0 --write-coords "$scratch/liquid.coords" >/dev/null 2>&1
  for peer in mdanalysis_nsgrid scipy_ckdtree; do
    module=MDAnalysis
    [ "$peer" = scipy_ckdtree ] && module=scipy
    if have_py "$module"; then
      peer_bonds+=("$peer")
      add "bond search $peer" ms "/usr/bin/python3 $(q "$repo/bench/bonds_peer.py") $(q "$scratch/liquid.coords") --reps 1 --peers $peer | awk '/^bonds / {for (i = 1; i < NF; ++i) if (\$i == \"ms_per_scene\") print \$(i + 1)}'"
    else
      notes+=("bond search peer $peer skipped: no $module for /usr/bin/python3 (apt-get install python3-$(echo "$module" | tr 'A-Z' 'a-z'))")
    fi
  done
else
  notes+=("bond search peers skipped: bench/bonds_peer.py (or bonds_bench --write-coords) is not in this tree yet")
fi
# Bonds by a cut-off per pair of types (qzconv --bonds auto / --cutoff) on the
# same liquid: all atoms one type at the cut-offs of 6 and 12 bonds per atom
# beside MDAnalysis at the same cut-off; the distance pass that picks the
# cut-offs of --bonds auto beside the search with them.
for b in 6 12; do
  add "pair search $b/atom" ms "$(q "$bin/bonds_bench") --input $(q "$scratch/liquid.txt") --pair-bonds $b --reps 1 --row | awk '/^pairs / {print \$4}'"
  if want "pair search $b/atom" && [ -f "$repo/bench/bonds_peer.py" ] && have_py MDAnalysis; then
    [ -s "$scratch/pairs$b.coords" ] ||
      "$bin/bonds_bench" --input "$scratch/liquid.txt" --pair-bonds "$b" --reps 1 --row --write-coords "$scratch/pairs$b.coords" >/dev/null 2>&1
    for peer in mdanalysis_nsgrid mdanalysis_capped; do
      add "pair search $b/atom $peer" ms "/usr/bin/python3 $(q "$repo/bench/bonds_peer.py") $(q "$scratch/pairs$b.coords") --reps 1 --peers $peer | awk '/^bonds / {for (i = 1; i < NF; ++i) if (\$i == \"ms_per_scene\") print \$(i + 1)}'"
    done
  elif want "pair search $b/atom"; then
    notes+=("pair search peers skipped: no MDAnalysis for /usr/bin/python3 (apt-get install python3-mdanalysis)")
  fi
done
add "distance pass ms" ms "$(q "$bin/bonds_bench") --input $(q "$scratch/liquid.txt") --auto --reps 5 --row | awk '/^rdf / {print \$4}'"
add "distance pass search ms/scene" ms "$(q "$bin/bonds_bench") --input $(q "$scratch/liquid.txt") --auto --reps 1 --row | awk '/^pairs / {print \$4}'"
rb() { echo "$(q "$bin/render_bench") --frames 5 --size $size --row x $(q "$1") 2>/dev/null | awk '{print \$(NF-2)}'"; }
if [ "${SKIP_1M:-0}" != 1 ]; then
  add "frame 1M atoms" ms "$(rb "$scratch/a1m.qz")"
  add "frame 1M atoms 2M slots" ms "$(rb "$scratch/a1m_bonds.qz")"
fi
add "frame 100k atoms 200k slots" ms "$(rb "$scratch/a100k.qz")"
add "render 100x30k BMP" wall "$(q "$bin/orbvue") --render $(q "$scratch/bmp") --overwrite --size $size $(q "$scratch/a30k.qz") 2>/dev/null"
add "render 100x30k PNG" wall "$(q "$bin/orbvue") --render $(q "$scratch/png") --overwrite --format png --size $size $(q "$scratch/a30k.qz") 2>/dev/null"
for n in 100k 1m; do
  [ "$n" = 1m ] && [ "${SKIP_1M:-0}" = 1 ] && continue
  add "PNG $n orbvue" wall "$(q "$bin/orbvue") --export $(q "$scratch/o$n.png") --size $size $(q "$scratch/a$n.qz") 2>/dev/null"
  if [ -n "$jmol_jar" ]; then
    add "PNG $n Jmol" wall "java -Xmx8g -Djava.awt.headless=true -jar $(q "$jmol_jar") -n -i -g $size -w png:$(q "$scratch/j$n.png") $(q "$scratch/a$n.xyz") >/dev/null 2>&1"
  fi
  # PyMOL draws headless only by ray tracing: minutes at a million atoms.
  if [ "$pymol_ok" = 1 ] && [ "$n" = 100k ]; then
    add "PNG $n PyMOL" wall "env PATH=/usr/bin:/bin pymol -cq $(q "$scratch/a$n.xyz") -d 'png $scratch/p$n.png, width=1024, height=768, ray=1' >/dev/null 2>&1"
  fi
done

# Round robin; round 0 is the warm-up.
declare -A samples failed
for ((r = 0; r <= rounds; ++r)); do
  for i in "${!names[@]}"; do
    t0=${EPOCHREALTIME/[.,]/}
    ok=1
    out=$(bash -c "${cmds[$i]}" 2>/dev/null) || ok=0
    t1=${EPOCHREALTIME/[.,]/}
    # A failed run would time its error message: it counts as no sample.
    if [ "$ok" = 0 ]; then
      failed[${names[$i]}]=1
      continue
    fi
    [ "$r" -eq 0 ] && continue
    if [ "${kinds[$i]}" = wall ]; then
      v=$(awk -v us=$((t1 - t0)) 'BEGIN {printf "%.4f", us / 1000}')
    else
      v=$(echo "$out" | tail -n 1 | tr -d ' ')
    fi
    samples[${names[$i]}]+="$v "
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

median() {  # name -> median, or empty
  echo "${samples[$1]:-}" | tr ' ' '\n' | { grep -E '^[0-9.]+$' || true; } | sort -g | awk '{a[NR] = $1} END {if (NR) print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2)}'
}
m() { median "$1"; }
row() {  # workload, value, unit, peer text, ratio text, target
  printf "| %-44s | %12s | %-34s | %-22s | %-24s |\n" "$1" "$2" "$3" "$4" "$5"
}
fmt() { [ -n "$1" ] && awk -v v="$1" -v d="${2:-1}" 'BEGIN {printf "%.*f", d, v}' || echo "-"; }
ratio() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2fx", a / b}' || echo "-"; }

echo "machine: $(nproc) cores, $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)"
echo "load average before: $load_before; after: $load_after; $rounds rounds after a warm-up, medians"
echo
row "Workload" "median" "peer / floor (median)" "ratio" "target"
row "---" "---" "---" "---" "---"
wc=$(m "wc -w liquid"); qz=$(m "qzconv liquid")
want "qzconv liquid" &&
  row "qzconv, 32,000 atoms x 30 scenes (ms)" "$(fmt "$qz")" "wc -w: $(fmt "$wc")" "$(ratio "$qz" "$wc") of wc -w" "<= 2x wc -w"
wcu=$(m "wc -w liquid utf8")
[ -n "$wcu" ] &&
  row "qzconv, the same (ms)" "$(fmt "$qz")" "wc -w in $utf8_locale: $(fmt "$wcu")" "$(ratio "$qz" "$wcu") of wc -w" "<= 2x wc -w"
if [ "$xtc_ok" = 1 ]; then
  qx=$(m "qzconv xtc"); mx=$(m "xtc MDAnalysis read"); ml=$(m "xtc MDAnalysis loop ms")
  row "qzconv XTC, 32,000 atoms x 30 frames (ms)" "$(fmt "$qx")" "MDAnalysis reading it: $(fmt "$mx")" "$(ratio "$mx" "$qx") faster" ">= 3x faster"
  row "qzconv XTC, the same (ms)" "$(fmt "$qx")" "MDAnalysis's frame loop alone: $(fmt "$ml")" "$(ratio "$ml" "$qx") faster" "-"
fi
bs=$(m "bond search ms/scene")
if ! want "bond search ms/scene"; then
  :
elif [ ${#peer_bonds[@]} -gt 0 ]; then
  for peer in "${peer_bonds[@]}"; do
    bp=$(m "bond search $peer")
    row "bond search, 32,000 atoms (ms/scene)" "$(fmt "$bs" 2)" "$peer: $(fmt "$bp" 2)" "$(ratio "$bp" "$bs") faster" ">= 3x faster"
  done
else
  row "bond search, 32,000 atoms (ms/scene)" "$(fmt "$bs" 2)" "(peers skipped)" "-" ">= 3x faster"
fi
for b in 6 12; do
  want "pair search $b/atom" || continue
  ps=$(m "pair search $b/atom")
  for peer in mdanalysis_nsgrid mdanalysis_capped; do
    pp=$(m "pair search $b/atom $peer")
    row "pair search, $b bonds/atom, 32,000 atoms (ms/scene)" "$(fmt "$ps" 2)" "$peer: $(fmt "$pp" 2)" "$(ratio "$pp" "$ps") faster" ">= 3x faster"
  done
done
if want "distance pass ms"; then
  dp=$(m "distance pass ms"); ds=$(m "distance pass search ms/scene")
  row "cut-off pass of --bonds auto, 32,000 atoms (ms)" "$(fmt "$dp" 2)" "a scene's search at its cut-offs: $(fmt "$ds" 2)" "$(ratio "$dp" "$ds") of it" "<= 1x a scene's search"
fi
if [ "${SKIP_1M:-0}" != 1 ] && [ "$viewer" = 1 ]; then
  row "frame 1,000,000 atoms, no bonds (ms)" "$(fmt "$(m "frame 1M atoms")")" "-" "-" "<= 40"
  row "frame 1,000,000 atoms, 2,000,000 slots (ms)" "$(fmt "$(m "frame 1M atoms 2M slots")")" "-" "-" "<= 120"
fi
if [ "$viewer" = 1 ]; then
row "frame 100,000 atoms, 200,000 slots (ms)" "$(fmt "$(m "frame 100k atoms 200k slots")")" "-" "-" "<= 15"
bmp=$(m "render 100x30k BMP"); png=$(m "render 100x30k PNG")
row "orbvue --render 100 x 30,000, BMP (frames/s)" "$([ -n "$bmp" ] && awk -v t="$bmp" 'BEGIN {printf "%.0f", 100000 / t}')" "-" "-" ">= 200"
row "orbvue --render 100 x 30,000, PNG (frames/s)" "$([ -n "$png" ] && awk -v t="$png" 'BEGIN {printf "%.0f", 100000 / t}')" "-" "-" ">= 80"
for n in 100k 1m; do
  [ "$n" = 1m ] && [ "${SKIP_1M:-0}" = 1 ] && continue
  ov=$(m "PNG $n orbvue")
  jm=""; py=""
  [ -n "$jmol_jar" ] && jm=$(m "PNG $n Jmol")
  [ "$pymol_ok" = 1 ] && [ "$n" = 100k ] && py=$(m "PNG $n PyMOL")
  peer="Jmol: $(fmt "$jm" 0)"; [ -n "$py" ] && peer+=", PyMOL (ray traced): $(fmt "$py" 0)"
  ratio_text="$(ratio "$jm" "$ov") faster than Jmol"
  row "file -> 1024x768 PNG, $n atoms (ms)" "$(fmt "$ov" 0)" "$peer" "$ratio_text" ">= 25x faster than Jmol"
done
fi
for n in "${notes[@]}"; do echo "note: $n"; done
for name in "${!failed[@]}"; do echo "FAILED: $name (its command failed in at least one round; run it by hand to see why)"; done
