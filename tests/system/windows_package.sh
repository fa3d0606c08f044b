#!/usr/bin/env bash
# The Windows packages of the cross build (cpack -G ZIP and -G NSIS):
#   - the ZIP holds exactly the two programs, the readme and the manual pages
#     as plain text, and the programs import no DLL beyond Windows' own;
#   - the installer, run silently (/S) under Wine in a private network
#     namespace with a Wine prefix of its own, puts the files into Program
#     Files and registers the service as -install does (quoted path, started
#     automatically, the event source);
#   - its uninstaller, run silently while the service runs, stops and removes
#     the service and deletes the files.
#
# Usage: windows_package.sh BUILD_DIR   prints PASS/FAIL/SKIP lines
#
# BUILD_DIR (the Linux build) is not used: the Windows programs come from the
# cross build in build-win (or TOLVAN_WINDOWS_BUILD), configured and brought up
# to date here. Exit status 77: skipped (no mingw-w64, Wine or NSIS here).
set -uo pipefail

say() { printf '%s\n' "$*"; }
skip() { say "SKIP windows_package: $*"; exit 77; }

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
# shellcheck source=../../scripts/lab-lib.sh
. "$ROOT/scripts/lab-lib.sh"
# shellcheck source=lib/windows.sh
. "$HERE/lib/windows.sh"
# shellcheck source=lib/check.sh
. "$HERE/lib/check.sh"

[ -n "${1:-}" ] || { say "usage: $0 BUILD_DIR" >&2; exit 2; }
WINBUILD=${TOLVAN_WINDOWS_BUILD:-$ROOT/build-win}
failures=0
SERVICE_KEY='HKLM\System\CurrentControlSet\Services\tolvanadvd'
EVENT_SOURCE_KEY='HKLM\System\CurrentControlSet\Services\eventlog\Application\tolvanadvd'
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\tolvanadvd'

# ---- the installer under Wine, inside private namespaces ----
if [ -n "${LAB_PRIVATE:-}" ]; then
  INSTALLER=$2
  trap lab_teardown EXIT
  trap 'exit 130' INT TERM
  lab_private_setup || { say "FAIL windows_package: cannot prepare the namespaces: $LAB_FAILED failed"; exit 1; }
  if ! lab_ns_add win || ! lab_wine win win "$WINBUILD/wine-template"; then
    say "FAIL windows_package: cannot set up Wine in a namespace: $LAB_FAILED failed"
    exit 1
  fi
  wine() { ip netns exec win timeout 60 "${LAB_WINE_RUN[@]}" "$@" </dev/null; }
  has_key() { wine reg query "$1" >/dev/null 2>&1; }
  has_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | grep -qF "$3"; }
  service_state() { wine sc query tolvanadvd 2>/dev/null | tr -d '\r' | grep -q "STATE.*$1"; }
  PF="$LAB_WINEPREFIX/drive_c/Program Files/tolvanadvd"
  WIN_PF='C:\Program Files\tolvanadvd'

  wine "$INSTALLER" /S >"$LAB_WORK/install.log" 2>&1
  check "the silent installer ends with status 0" test $? = 0
  installed() {
    local f
    for f in tolvanadvd.exe tolvanctl.exe README.txt doc/tolvanadvd.8.txt doc/tolvanctl.1.txt \
      Uninstall.exe; do
      [ -s "$PF/$f" ] || { say "    missing: Program Files/tolvanadvd/$f"; return 1; }
    done
  }
  check "the programs, the readme, the manual pages and the uninstaller are in Program Files" installed
  check "the service is registered with the quoted path of the installed program" \
    has_value "$SERVICE_KEY" ImagePath "\"$WIN_PF\\tolvanadvd.exe\""
  check "the service starts automatically, under its display name" eval \
    'has_value "$SERVICE_KEY" Start 0x2 && has_value "$SERVICE_KEY" DisplayName "Tolvan Brightmesh Advertisement Daemon"'
  check "the event source names its message file" \
    has_value "$EVENT_SOURCE_KEY" EventMessageFile 'tolvaneventslist.dll'

  # Uninstalling a running service: -remove stops it first.
  wine "$PF/tolvanadvd.exe" -start >"$LAB_WORK/start.log" 2>&1
  check "the installed service starts (-start)" win_poll 10 service_state RUNNING
  # The uninstaller copies itself to a temporary folder and runs from there,
  # so the first process returns at once: wait for its work to be done.
  wine "$PF/Uninstall.exe" /S >"$LAB_WORK/uninstall.log" 2>&1
  check "the silent uninstaller ends with status 0" test $? = 0
  files_gone() { [ ! -e "$PF/tolvanadvd.exe" ] && [ ! -e "$PF/Uninstall.exe" ] && [ ! -e "$PF/doc" ]; }
  check "the uninstaller deletes the files" win_poll 30 files_gone
  service_gone() { ! has_key "$SERVICE_KEY"; }
  check "the uninstaller stops and removes the service" win_poll 10 service_gone
  check "the uninstaller removes the event source and its own entry" eval \
    '! has_key "$EVENT_SOURCE_KEY" && ! has_key "$UNINSTALL_KEY"'
  if [ "$failures" -ne 0 ]; then
    for log in "$LAB_WORK"/{install,start,uninstall}.log "$LAB_WINEPREFIX/services.log"; do
      say "--- $log"
      tail -n 20 "$log" 2>/dev/null | tr -d '\r'
    done
  fi
  # The number of failed checks is the exit status (at most 60).
  exit $((failures > 60 ? 60 : failures))
fi

# ---- outside: the build, the packages, the ZIP's content ----
why=$(win_missing)
[ -z "$why" ] || skip "$why"
lab_can_go_private || skip "cannot make private namespaces: $(lab_private_refusal)"
STARTED=$SECONDS
if ! win_build "$ROOT" "$WINBUILD"; then
  tail -n 30 "$WINBUILD/system-test-build.log"
  say "FAIL windows_package: the Windows build failed (log: $WINBUILD/system-test-build.log)"
  exit 1
fi
for f in "$WINBUILD"/tolvanadvd-*-win64.zip "$WINBUILD"/tolvanadvd-*-win64.exe; do rm -f "$f"; done
for generator in ZIP NSIS; do
  if ! (cd "$WINBUILD" && cpack -G "$generator") >"$WINBUILD/cpack-$generator.log" 2>&1; then
    tail -n 20 "$WINBUILD/cpack-$generator.log"
    say "FAIL windows_package: cpack -G $generator failed"
    exit 1
  fi
done
ZIP=$(ls "$WINBUILD"/tolvanadvd-*-win64.zip)
INSTALLER=$(ls "$WINBUILD"/tolvanadvd-*-win64.exe)
TOP=$(basename "$ZIP" .zip)

zip_lists() {
  local want have
  want=$(printf "$TOP/%s\n" README.txt doc/ doc/tolvanadvd.8.txt doc/tolvanctl.1.txt \
    tolvanadvd.exe tolvanctl.exe | sort)
  have=$(cmake -E tar tf "$ZIP" | sort)
  [ "$want" = "$have" ] || { diff <(echo "$want") <(echo "$have") | sed 's/^/    /'; return 1; }
}
check "the ZIP holds the two programs, README.txt and their two manual pages as text" zip_lists
UNZIPPED=$(mktemp -d)
trap 'rm -rf "$UNZIPPED"' EXIT
(cd "$UNZIPPED" && cmake -E tar xf "$ZIP")
# Every DLL a program imports must come with Windows: a missing one makes
# the program end with status 53 and print nothing.
system_dlls_only() {
  local dll
  [ -f "$1" ] || { say "    no $1"; return 1; }
  while read -r dll; do
    case ${dll,,} in
      kernel32.dll | advapi32.dll | ws2_32.dll | msvcrt.dll | user32.dll | iphlpapi.dll | \
        shell32.dll | ole32.dll | crypt32.dll | bcrypt.dll | secur32.dll | mswsock.dll | \
        api-ms-win-*) ;;
      *) say "    $1 imports $dll"; return 1 ;;
    esac
  done < <(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\tDLL Name: //p')
}
for program in tolvanadvd tolvanctl; do
  check "$program.exe is a 64-bit Windows program needing no DLL beyond Windows' own" \
    system_dlls_only "$UNZIPPED/$TOP/$program.exe"
done
plain_text_pages() {
  local page version=${TOP#tolvanadvd-}
  version=${version%-win64}
  grep -q "^tolvanadvd $version for Windows"$'\r'"\$" "$UNZIPPED/$TOP/README.txt" ||
    { say "    README.txt: no title with the version on a CR LF line"; return 1; }
  for page in "$UNZIPPED/$TOP"/doc/*.txt; do
    grep -q "^NAME"$'\r'"\$" "$page" || { say "    $page: no NAME heading on a CR LF line"; return 1; }
    # No overstrike (backspace) or escape sequence of a terminal's formatting.
    ! grep -q $'[\b\033]' "$page" || { say "    $page: terminal formatting left"; return 1; }
  done
}
check "the readme and the manual pages are plain text with Windows line ends" plain_text_pages

(lab_private "$0" "$1" "$INSTALLER")
failures=$((failures + $?))
if [ "$failures" -ne 0 ]; then
  say "FAIL windows_package: $failures checks failed"
  exit 1
fi
say "PASS windows_package ($((SECONDS - STARTED)) s)"
