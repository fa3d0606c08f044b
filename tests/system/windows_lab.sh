#!/usr/bin/env bash
# The mixed lab: ./demo.sh --windows, whose last node is a Windows PC
# (tolvanadvd.exe -debug under Wine, a Wine prefix and wineserver of its own
# in its namespace, beside its Linux bmrdsim), run with the Linux build given
# and the cross build. Each of the demo's checks becomes a PASS or FAIL line:
# every daemon and every node's tolvanctl browse sees the Windows node with
# its sources and it sees them; a Linux node allocates a source of the
# Windows node and every view shows the owner; the Windows node's registry
# mirror holds the allocation; a renamed source reaches it; it stops in
# order on Ctrl+C; nothing of the audio network leaves through the
# management interfaces. Then the verdict must name the Windows node, and no
# Wine prefix or wineserver of the lab may be left.
#
# Usage: windows_lab.sh BUILD_DIR   prints PASS/FAIL/SKIP lines
#
# The Windows programs come from build-win (or TOLVAN_WINDOWS_BUILD), configured
# and brought up to date here. Exit status 77: skipped (no mingw-w64, Wine or
# NSIS here, or no private namespaces).
set -uo pipefail

say() { printf '%s\n' "$*"; }
skip() { say "SKIP windows_lab: $*"; exit 77; }

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
# shellcheck source=../../scripts/lab-lib.sh
. "$ROOT/scripts/lab-lib.sh"
# shellcheck source=lib/windows.sh
. "$HERE/lib/windows.sh"
# shellcheck source=lib/check.sh
. "$HERE/lib/check.sh"

BUILD=${1:-}
[ -n "$BUILD" ] || { say "usage: $0 BUILD_DIR" >&2; exit 2; }
why=$(win_missing)
[ -z "$why" ] || skip "$why"
lab_can_go_private || skip "cannot make private namespaces: $(lab_private_refusal)"
BUILD=$(cd "$BUILD" && pwd) || exit 1
for prog in service/tolvanadvd tools/bmrdsim tools/tolvanctl; do
  [ -x "$BUILD/$prog" ] || { say "FAIL windows_lab: no $BUILD/$prog"; exit 1; }
done
WINBUILD=${TOLVAN_WINDOWS_BUILD:-$ROOT/build-win}
STARTED=$SECONDS
# The daemon is all the lab runs of the cross build.
if ! win_build "$ROOT" "$WINBUILD" tolvanadvd; then
  tail -n 30 "$WINBUILD/system-test-build.log"
  say "FAIL windows_lab: the Windows build failed (log: $WINBUILD/system-test-build.log)"
  exit 1
fi
failures=0
OUT=$(mktemp)
trap 'rm -f "$OUT"' EXIT

TOLVAN_DEMO_BUILD=$BUILD TOLVAN_DEMO_WIN_BUILD=$WINBUILD "$ROOT/demo.sh" --windows >"$OUT" 2>&1
rc=$?
# The demo's own result lines: "   ok   WHAT" and "   FAIL WHAT".
while IFS= read -r line; do
  case $line in
    "   ok   "*) say "PASS ${line#   ok   }" ;;
    "   FAIL "*) say "FAIL ${line#   FAIL }"; failures=$((failures + 1)) ;;
  esac
done <"$OUT"
verdict=$(grep '^verdict: ' "$OUT")
check "the demo's checks ran and its verdict passed (status $rc)" \
  eval '[ "$rc" = 0 ] && [[ $verdict == "verdict: PASS"* ]] && grep -q "^   ok  " "$OUT"'
check "the verdict names the Windows node" grep -q '^verdict: PASS - 3 nodes (node03 is tolvanadvd.exe under Wine)' "$OUT"
nothing_left() {
  local pid left=0
  for pid in $(pgrep -x wineserver64) $(pgrep -x wineserver); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -q "^WINEPREFIX=$WINBUILD/wine-lab\." && left=1
  done
  [ "$left" = 0 ] && ! compgen -G "$WINBUILD/wine-lab.*" >/dev/null
}
check "no wineserver and no Wine prefix of the lab are left" nothing_left
if [ "$failures" -ne 0 ]; then
  say "--- the demo's output"
  tr -d '\r' <"$OUT" | tail -n 80
  say "FAIL windows_lab: $failures checks failed"
  exit 1
fi
say "PASS windows_lab ($((SECONDS - STARTED)) s)"
