#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under the sanitizers and runs them.
#
#   fuzz/run.sh [SECONDS]              short run (CI): each target for SECONDS
#                                      (default 60) on a scratch copy of its seeds
#   fuzz/run.sh --long SECONDS [NAME...]
#                                      long run: the named targets (default all)
#                                      side by side at the lowest priority, each
#                                      for SECONDS; then the grown corpus is merged
#                                      back into fuzz/corpus/NAME (only inputs that
#                                      add coverage join) and a line per target
#                                      gives executions, executions per second and
#                                      coverage (edges and features)
#
# Exits non-zero when a target finds a crash. The crashing input is copied to
# fuzz/regressions/NAME/, where the ordinary tests replay it: commit it with
# the fix. libFuzzer's own artifacts stay in build-fuzz/artifacts/NAME/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz
long=0
if [ "${1:-}" = "--long" ]; then
  long=1
  shift
fi
seconds="${1:-60}"
[ $# -gt 0 ] && shift

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVAN_FUZZ=ON -DTOLVAN_TESTS=OFF -DTOLVAN_BENCH=OFF -DTOLVAN_SANITIZE=ON >/dev/null
targets=()
if [ $# -gt 0 ]; then
  targets=("$@")
else
  for src in fuzz/*_fuzz.cc; do
    targets+=("$(basename "$src" .cc)")
  done
fi
cmake --build "$build" -j2 --target "${targets[@]}"

# Copies the crashing inputs of a target into its regression folder.
keep_crashes() {
  local name="$1" artifacts="$2" file
  mkdir -p "fuzz/regressions/$name"
  for file in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
    [ -e "$file" ] || continue
    cp "$file" "fuzz/regressions/$name/"
    echo "$name: crashing input kept as fuzz/regressions/$name/$(basename "$file")" >&2
  done
}

# Runs one target for the given seconds; its log goes to $build/NAME.log.
run_one() {
  local name="$1" work="$build/corpus/$1" artifacts="$build/artifacts/$1"
  rm -rf "$work" "$artifacts"
  mkdir -p "$work" "$artifacts"
  if [ -d "fuzz/corpus/$name" ]; then
    cp -r "fuzz/corpus/$name/." "$work/"
  fi
  local nice=()
  [ "$long" = 1 ] && nice=(nice -n 19)
  "${nice[@]}" "$build/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" 2>"$build/$name.log"
}

# One line of figures from a finished run's log.
report() {
  local name="$1" log="$build/$1.log" execs cov ft rate
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2)
  rate=$(( ${execs:-0} / seconds ))
  echo "$name: ${execs:-0} executions in ${seconds}s (${rate}/s), coverage ${cov:-?} edges, ${ft:-?} features"
}

# Merges the grown corpus into the kept one: the kept inputs (the named seeds
# among them) stay, and of the new ones only those that add coverage within
# their first 2 KiB join, so that the corpus kept in the repository stays
# small (long runs grow inputs to the size of the largest seed).
merge_back() {
  local name="$1" kept="fuzz/corpus/$1"
  mkdir -p "$kept"
  "$build/fuzz/$name" -merge=1 -max_len=2048 "$kept" "$build/corpus/$name" \
    >"$build/$name.merge.log" 2>&1
  echo "$name: corpus kept in $kept: $(ls "$kept" | wc -l) inputs, $(du -sb "$kept" | cut -f1) bytes"
}

status=0
if [ "$long" = 1 ]; then
  declare -A pids
  for name in "${targets[@]}"; do
    echo "fuzzing $name for ${seconds}s (long run)"
    run_one "$name" &
    pids[$name]=$!
  done
  for name in "${targets[@]}"; do
    if ! wait "${pids[$name]}"; then
      tail -n 40 "$build/$name.log" >&2
      status=1
    fi
    keep_crashes "$name" "$build/artifacts/$name"
    report "$name"
    merge_back "$name"
  done
  exit "$status"
fi

for name in "${targets[@]}"; do
  echo "fuzzing $name for ${seconds}s"
  if ! run_one "$name"; then
    tail -n 40 "$build/$name.log" >&2
    keep_crashes "$name" "$build/artifacts/$name"
    status=1
  else
    report "$name"
  fi
done
exit "$status"
