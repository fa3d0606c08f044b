#!/usr/bin/env bash
# Builds and runs every test: the normal build, the sanitizer build
# (AddressSanitizer + UndefinedBehaviorSanitizer), the Windows build under
# Wine (build-win, when the `windows` package group is there) and the system
# tests in tests/system/. Installs the Debian packages it needs when run as root
# (scripts/deps.sh); otherwise names them and stops.
#
# A system test exits 0 when it passed, 77 when it could not run here (it
# prints "SKIP name: reason"), anything else when it failed. The last line is
#   total: N passed, N failed, N skipped
set -uo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
summary=()
passed=0
failed=0
skipped=0

# Needed packages first: without them nothing below can run.
if ! scripts/deps.sh build tools lab test; then
  echo "test.sh: stopped: the Debian packages above are missing" >&2
  exit 1
fi
# Wanted for the system tests; without them those tests say SKIP.
if [ "$(id -u)" = 0 ]; then
  scripts/deps.sh system package || echo "test.sh: the system tests' packages could not be installed; they will skip"
  scripts/deps.sh browser || echo "test.sh: the browser packages could not be installed; the web-view test will skip"
fi

# ctest's result lines ("  3/40 Test  #3: name ....   Passed  0.01 sec").
count_ctest() {  # count_ctest LOG STATUS_REGEX
  grep -cE "^ *[0-9]+/[0-9]+ +Test +#[0-9]+: .*[. ]$2 +[0-9.]+ sec" "$1"
}

run_suite() {  # run_suite NAME BUILD_DIR CMAKE_ARGS...
  local name=$1 dir=$2
  shift 2
  local log="$dir/ctest.log"
  mkdir -p "$dir"
  if ! cmake -S . -B "$dir" -G Ninja "$@" >"$dir/configure.log" 2>&1; then
    cat "$dir/configure.log"
    summary+=("$name: the build could not be configured (see $dir/configure.log)")
    failed=$((failed + 1))
    return 1
  fi
  if ! cmake --build "$dir" -j"$jobs"; then
    summary+=("$name: the build failed")
    failed=$((failed + 1))
    return 1
  fi
  local rc=0
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure 2>&1 | tee "$log" || rc=1
  local total p s f
  total=$(sed -nE 's/.*tests failed out of ([0-9]+).*/\1/p' "$log" | tail -n 1)
  p=$(count_ctest "$log" 'Passed')
  s=$(count_ctest "$log" '\*\*\*Skipped')
  if [ -z "$total" ]; then
    summary+=("$name: ctest ran no tests (see $log)")
    failed=$((failed + 1))
    return 1
  fi
  f=$((total - p - s))
  passed=$((passed + p))
  skipped=$((skipped + s))
  failed=$((failed + f))
  summary+=("$name: $p passed, $f failed, $s skipped")
  [ "$f" -eq 0 ] && return $rc
  return 1
}

status=0
run_suite normal build -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
run_suite sanitizers build-asan -DCMAKE_BUILD_TYPE=Debug -DTOLVAN_SANITIZE=ON -DTOLVAN_BENCH=OFF || status=1

# The Windows programs, cross-built with mingw-w64, and their tests under
# Wine, each test program in a private network namespace of its own
# (scripts/wine-run.sh). The system tests that need it find the build in
# TOLVAN_WINDOWS_BUILD.
windows_refusal() {
  local why
  if [ "$(id -u)" = 0 ]; then
    why=$(scripts/deps.sh windows 2>&1 >/dev/null) || {
      echo "its Debian packages could not be installed: $(echo "$why" | tail -n 1)"
      return
    }
  fi
  why=$(scripts/deps.sh windows 2>&1) || { echo "$(echo "$why" | head -n 1)"; return; }
  # shellcheck source=scripts/wine-lib.sh
  (. scripts/wine-lib.sh && wine_found) || { (. scripts/wine-lib.sh && wine_missing); return; }
  (. scripts/wine-lib.sh && wine_private true) 2>/dev/null ||
    echo "no private network and PID namespace can be made here (unshare --net --pid)"
}
why_not_windows=$(windows_refusal)
if [ -n "$why_not_windows" ]; then
  echo "test.sh: windows: skipped: $why_not_windows"
  skipped=$((skipped + 1))
  summary+=("windows: skipped: $why_not_windows")
else
  run_suite windows build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
  # Even after a failed test case: the system tests look for the programs.
  export TOLVAN_WINDOWS_BUILD=$PWD/build-win
fi

for t in tests/system/*.sh; do
  [ -e "$t" ] || continue
  name=$(basename "$t" .sh)
  echo "== system test $name"
  bash "$t" build
  rc=$?
  case $rc in
    0) passed=$((passed + 1)); summary+=("system $name: passed") ;;
    77) skipped=$((skipped + 1)); summary+=("system $name: skipped") ;;
    *) failed=$((failed + 1)); status=1; summary+=("system $name: FAILED (exit status $rc)") ;;
  esac
done

echo
printf '%s\n' "${summary[@]}"
echo "total: $passed passed, $failed failed, $skipped skipped"
exit $status
