#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under the sanitizers and runs each
# for SECONDS (default 60) on a scratch copy of its seed corpus.
# Exits non-zero when a target finds a crash; the crashing input is left in
# build-fuzz/artifacts/<target>/ (replay it with build-fuzz/fuzz/<target> FILE,
# then keep it as a named file in fuzz/regressions/).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVAN_FUZZ=ON -DTOLVAN_TESTS=OFF -DTOLVAN_BENCH=OFF -DTOLVAN_SANITIZE=ON >/dev/null
targets=()
for src in fuzz/*.cc; do
  targets+=("$(basename "$src" .cc)")
done
cmake --build "$build" -j2 --target "${targets[@]}"

status=0
for name in "${targets[@]}"; do
  work="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  rm -rf "$work"
  mkdir -p "$work" "$artifacts"
  if [ -d "fuzz/corpus/$name" ]; then
    cp -r "fuzz/corpus/$name/." "$work/"
  fi
  echo "fuzzing $name for ${seconds}s"
  if ! "$build/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$work" 2>"$build/$name.log"; then
    tail -n 40 "$build/$name.log" >&2
    echo "$name crashed; input kept in $artifacts/" >&2
    status=1
  else
    grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "$build/$name.log" || true
  fi
done
exit "$status"
