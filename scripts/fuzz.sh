#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz and runs each for a
# bounded time on a scratch copy of its seed corpus (fuzz/corpus/NAME); the
# repository's corpus is never written. Fails on any crash, leak, timeout or
# violated invariant.
#
#   QZ_FUZZ_SECONDS   seconds per target (default 20; the long run outside CI
#                     is QZ_FUZZ_SECONDS=1800)
#   QZ_FUZZ_TARGETS   targets to run (default: all of them)
#
# A failing input is kept in build-fuzz/artifacts/; reproduce it with
#   build-fuzz/bin/NAME_fuzz build-fuzz/artifacts/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${QZ_FUZZ_SECONDS:-20}
targets=${QZ_FUZZ_TARGETS:-trajectory converter readers binary options settings lists colors commands view sheet}

scripts/setup.sh
build_targets=""
for name in $targets; do build_targets+=" ${name}_fuzz"; done
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2} QZ_BUILD_TARGETS="$build_targets" scripts/build.sh fuzz

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts=$PWD/build-fuzz/artifacts
mkdir -p "$artifacts"

# Inputs stay small: a text header may legally announce 32767 atoms and
# 65535 scenes, and the work grows with the input, not with those counts.
max_len() {
  case $1 in
    trajectory | binary) echo 16384 ;;
    view) echo 32768 ;;
    converter | readers | options | settings) echo 8192 ;;
    lists) echo 1024 ;;
    *) echo 4096 ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for name in $targets; do
  exe=build-fuzz/bin/${name}_fuzz
  corpus=$scratch/$name
  mkdir -p "$corpus"
  cp fuzz/corpus/"$name"/* "$corpus"/
  log=$scratch/$name.log
  echo "== ${name}_fuzz: ${seconds} s, $(ls "$corpus" | wc -l) seeds"
  if "$exe" "$corpus" -max_total_time="$seconds" -max_len="$(max_len "$name")" \
      -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=512 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" </dev/null >"$log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -n 3 "$log"
    # The coverage reached: libFuzzer's last status line (edges, features).
    grep -E '^#[0-9]+' "$log" | tail -n 1 || true
    echo "   corpus grew to $(ls "$corpus" | wc -l) inputs (in $corpus, discarded)"
  else
    status=1
    echo "FAILED: ${name}_fuzz; the end of its log:" >&2
    tail -n 80 "$log" >&2
  fi
done
exit "$status"
