#!/usr/bin/env bash
# Builds and runs every test: the normal build, the sanitizer build
# (AddressSanitizer + UndefinedBehaviorSanitizer) and the system tests.
# Needs root, or unprivileged user namespaces, for the private test networks.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
summary=()
passed=0
failed=0

run_suite() {  # run_suite NAME BUILD_DIR CMAKE_ARGS...
  local name=$1 dir=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  local log="$dir/ctest.log" rc=0
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure 2>&1 | tee "$log" || rc=1
  local line total nfail
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  nfail=$(sed -E 's/.*, ([0-9]+) tests failed.*/\1/' <<<"$line")
  [ -n "$total" ] || { total=0; nfail=1; rc=1; }
  passed=$((passed + total - nfail))
  failed=$((failed + nfail))
  summary+=("$name: $((total - nfail)) passed, $nfail failed")
  return $rc
}

status=0
run_suite normal build -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
run_suite sanitizers build-asan -DCMAKE_BUILD_TYPE=Debug -DTOLVAN_SANITIZE=ON -DTOLVAN_BENCH=OFF || status=1

# System tests (a real systemd in a container of its own, and the like):
# each script prints PASS, FAIL or SKIP lines and exits non-zero on failure.
for t in tests/system/*.sh; do
  [ -e "$t" ] || continue
  if bash "$t" build; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
done

printf '%s\n' "${summary[@]}"
echo "total: $passed passed, $failed failed"
exit $status
