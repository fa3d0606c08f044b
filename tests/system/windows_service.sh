#!/usr/bin/env bash
# The Windows service under Wine's Service Control Manager, end to end: the
# verbs of tolvanadvd.exe (install, start, stat, stop, restart, remove, the
# usage, the dispatcher outside the manager) with their texts byte for byte,
# the registry they leave (the service's key, the event source key), the
# event records of a service run (Wine keeps none, but prints each one on its
# eventlog channel: on the output of its services.exe for the service, on the
# standard error of a console program), the log file of a service run, a
# second daemon refused beside the service, and Ctrl+C in the debug run.
#
#   bash tests/system/windows_service.sh BUILD
#
# BUILD is the Linux build, whose bmrdsim feeds the service its node so that
# it opens its ports; the Windows build (service/tolvanadvd.exe) is
# TOLVAN_WINDOWS_BUILD, else build-win beside BUILD. Everything runs in a
# private network and PID namespace with a Wine prefix of its own; the
# wineserver ends with it. Exit status 77: skipped (no Wine, no Windows build).
set -u

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$(cd "${1:?usage: windows_service.sh BUILD}" && pwd)
BUILD_WIN=${TOLVAN_WINDOWS_BUILD:-$(dirname "$BUILD")/build-win}
EXE=$BUILD_WIN/service/tolvanadvd.exe
BMRDSIM=$BUILD/tools/bmrdsim

say() { echo "windows_service: $*"; }
skip() { say "SKIP $*"; exit 77; }

# shellcheck source=../../scripts/wine-lib.sh
source "$ROOT/scripts/wine-lib.sh"
wine_found || skip "$(wine_missing)"
[ -x "$EXE" ] || skip "$EXE is not built"

# Outside: the template, then the same script again inside its namespace.
if [ "${TOLVAN_WINDOWS_SERVICE_INSIDE:-}" != 1 ]; then
  TEMPLATE=$(wine_template) || { say "FAIL no Wine template prefix"; exit 1; }
  export TEMPLATE BUILD_WIN TOLVAN_WINDOWS_SERVICE_INSIDE=1
  exec unshare --net --pid --fork --kill-child bash "${BASH_SOURCE[0]}" "$BUILD"
fi

# shellcheck source=lib/check.sh
source "$ROOT/tests/system/lib/check.sh"
failures=0
WORK=$(mktemp -d /tmp/windows-service-XXXXXX)
PREFIX=$WORK/prefix
export WINEPREFIX=$PREFIX  # never the default prefix of the user
BMRDSIM_PID=
cleanup() {
  [ -n "$BMRDSIM_PID" ] && kill "$BMRDSIM_PID" 2>/dev/null
  wine_teardown
  rm -rf "$WORK"
}
trap cleanup EXIT
ip link set lo up

NAME="Tolvan Brightmesh Advertisement Daemon"
SVC_KEY='HKLM\System\CurrentControlSet\Services\tolvanadvd'
EVT_KEY='HKLM\System\CurrentControlSet\Services\eventlog\Application\tolvanadvd'

# Wine's services.exe inherits wineboot's output and WINEDEBUG: the service's
# event records land in services.log.
WINEDEBUG=+eventlog wine_prefix_up "$PREFIX" "$TEMPLATE" || { say "FAIL Wine prefix"; exit 1; }
export WINEDEBUG=-all
# Installed where Windows puts programs, a path with a blank in it.
INSTALL_DIR="$PREFIX/drive_c/Program Files/Tolvan"
mkdir -p "$INSTALL_DIR" && cp "$EXE" "$INSTALL_DIR/"
PROG="C:\\Program Files\\Tolvan\\tolvanadvd.exe"
# A service's current directory: the system directory on Windows, the
# Windows directory under Wine's services.exe.
SYSTEM_LOG="$PREFIX/drive_c/windows/tolvanadvd.log"

# verb ARGS...: runs the program; its output without the CR of text mode in
# $out, its status in $status.
verb() {
  wine_run "$PREFIX" "$PROG" "$@" >"$WORK/stdout" 2>"$WORK/stderr"
  status=$?
  out=$(tr -d '\r' <"$WORK/stdout")
}
# is_out TEXT [STATUS]: the output was TEXT (escapes as printf's), status 0.
is_out() { [ "$out" = "$(printf '%b' "$1")" ] && [ "$status" = "${2:-0}" ]; }
# out_matches REGEX [STATUS]: the whole output matches.
out_matches() { [[ $out =~ ^$1$ ]] && [ "$status" = "${2:-0}" ]; }
STARTED="Starting $NAME\.+"$'\n'"$NAME started\."
NOT_INSTALLED='OpenService failed - .+ \(0x424\)'
STOPPED="Stopping $NAME\.+"$'\n'"$NAME stopped\."
reg_query() { wine_run "$PREFIX" reg query "$@" 2>/dev/null | tr -d '\r'; }
has_value() { reg_query "$1" /v "$2" | grep -Eq "^ +$2 +$3 +$4\$"; }
key_exists() { wine_run "$PREFIX" reg query "$1" >/dev/null 2>&1; }
# The service's event records on Wine's channel: type, category, event id,
# count, then each string.
records() { grep -a 'eventlog:ReportEventW\|advapi:ReportEventW' "$PREFIX/services.log"; }
record_seen() {  # record_seen TYPE TEXT [ERROR]
  records | grep -A2 "ReportEventW (.*,0x000$1,0x0004,0x40000104,.*,0x0002," |
    grep -q "ReportEventW L\"$2\"" &&
    records | grep -q "ReportEventW L\"tolvanadvd error: ${3:-0}\""
}

# The dispatcher outside the manager fails only after about 10 s under Wine:
# it runs once, beside the rest.
WINEDEBUG=+eventlog wine_run "$PREFIX" "$PROG" -m >"$WORK/dispatch.out" 2>"$WORK/dispatch.err" &
DISPATCH_PID=$!

USAGE="$PROG -install          to install the service
$PROG -remove           to remove the service
$PROG -start            to start the service
$PROG -stop             to stop the service
$PROG -restart          to restart the service
$PROG -stat             to print the service statistics
$PROG -debug <params>   to run as a console app for debugging"
verb '/?'
check "-? prints the seven usage lines" [ "$out" = "$USAGE" ]
verb -stat
check "-stat prints nothing" is_out ""
verb -start
check "-start before -install: OpenService failed - <system text> (0x424)" \
  out_matches "$NOT_INSTALLED"

verb -INSTALL
check "-INSTALL installs" is_out "$NAME installed.\n"
check "the service runs the quoted program, own process, automatic start" \
  has_value "$SVC_KEY" ImagePath 'REG_(EXPAND_)?SZ' "\"${PROG//\\/\\\\}\""
own_process_auto_start() {
  has_value "$SVC_KEY" Type REG_DWORD 0x10 && has_value "$SVC_KEY" Start REG_DWORD 0x2
}
check "... as its own process, started automatically" own_process_auto_start
DLL='%SystemRoot%\\System32\\tolvaneventslist.dll'
event_key_complete() {
  has_value "$EVT_KEY" CategoryCount REG_DWORD 0x4 &&
    has_value "$EVT_KEY" TypesSupported REG_DWORD 0x7 &&
    has_value "$EVT_KEY" CategoryMessageFile REG_EXPAND_SZ "$DLL" &&
    has_value "$EVT_KEY" EventMessageFile REG_EXPAND_SZ "$DLL" &&
    has_value "$EVT_KEY" ParameterMessageFile REG_EXPAND_SZ "$DLL" &&
    [ "$(reg_query "$EVT_KEY" | grep -c 'REG_')" = 5 ]
}
check "-install writes the event source key with its five values" event_key_complete
verb /install
check "a second install: CreateService failed - <system text> (0x431)" \
  out_matches 'CreateService failed - .+ \(0x431\)'

# The routing daemon of the node, so that the service opens its ports.
if [ -x "$BMRDSIM" ]; then
  printf 'SET NIC_IPADDR:127.0.0.1 ADTS:500\nSRC 1 PSNM:"WINE 1" RTPA:239.192.9.1\n' \
    >"$WORK/node.script"
  "$BMRDSIM" "$WORK/node.script" >"$WORK/bmrdsim.log" 2>&1 &
  BMRDSIM_PID=$!
  for _ in $(seq 50); do ss -Hltn 'sport = :93' | grep -q . && break; sleep 0.1; done
else
  say "note: no bmrdsim in $BUILD; the service waits for its routing daemon"
fi

verb -start
check "-start: Starting, dots, then started" out_matches "$STARTED"
# sc_state STATE EXIT: the manager's record of the service, as sc shows it.
sc_state() {
  local q
  q=$(wine_run "$PREFIX" sc query tolvanadvd 2>/dev/null | tr -d '\r')
  grep -Eq "STATE +: $1 " <<<"$q" && grep -Eq "WIN32_EXIT_CODE +: $2 " <<<"$q" &&
    grep -Eq "TYPE +: 10 " <<<"$q" && grep -Eq "CHECKPOINT +: 0x0$" <<<"$q"
}
check "the manager shows it running, its own process, check point 0" sc_state 4 0
verb -start
check "-start of a running service: started, without Starting" is_out "\n$NAME started.\n"
check "the service records Started (information, error 0)" record_seen 4 Started 0
daemon_message_recorded() {
  records | grep -q "ReportEventW (.*,0x0004,0x0004,0x40000103,.*,0x0001," &&
    records | grep -q 'ReportEventW L"tolvanadvd'
}
check "the daemon's logged messages are records too (0x40000103, one string)" \
  daemon_message_recorded
[ -n "$BMRDSIM_PID" ] && for _ in $(seq 100); do
  grep -q "IP" "$WORK/bmrdsim.log" && break
  sleep 0.1
done
[ -n "$BMRDSIM_PID" ] && check "the service asked its routing daemon for the node" \
  grep -q "IP" "$WORK/bmrdsim.log"
# A console run beside the service would share its ports: refused.
verb -debug -testmode
check "a second daemon beside the service is refused" \
  grep -q "tolvanadvd is already running" <<<"$out$(tr -d '\r' <"$WORK/stderr")"

verb -stop
check "-stop: Stopping, dots, then stopped" out_matches "$STOPPED"
check "the service recorded Stopped (information, error 0)" record_seen 4 Stopped 0
check "an orderly stop ends with exit code 0" sc_state 1 0
no_failed_report() { ! records | grep -q 'L"SetServiceStatus"'; }
check "no status report failed (no SetServiceStatus record)" no_failed_report
check "a service run writes its output to tolvanadvd.log in its current directory" \
  grep -q "ServiceStopEvent received" "$SYSTEM_LOG"
verb -stop
check "-stop of a stopped service prints nothing" is_out ""
verb -restart
check "-restart of a stopped service: only the start" out_matches "$STARTED"
verb -Restart
check "-restart of a running service: the stop wait, then the start" \
  out_matches "$STOPPED"$'\n'"$STARTED"
# Start parameters reach the daemon as its options.
verb -stop
wine_run "$PREFIX" sc start tolvanadvd -testmode -dadv >/dev/null 2>&1
adverts_in_log() { grep -aq " adv " "$SYSTEM_LOG" 2>/dev/null; }
for _ in $(seq 100); do adverts_in_log && break; sleep 0.1; done
check "start parameters are the daemon's options (-testmode -dadv)" adverts_in_log
verb -remove
check "-remove of a running service: the stop wait, then removed" \
  out_matches "$STOPPED"$'\n'"$NAME removed\."
check "-remove deletes the service and its event source key" \
  eval '! key_exists "$SVC_KEY" && ! key_exists "$EVT_KEY"'
verb -remove
check "-remove when not installed: OpenService failed (0x424)" \
  out_matches "$NOT_INSTALLED"
verb -restart
check "-restart when not installed: both fail, exit status 1" \
  out_matches "$NOT_INSTALLED"$'\n'"$NOT_INSTALLED" 1

# The debug run: output stays on the console, Ctrl+C stops it in order, no
# event record and no log file.
rm -f "$SYSTEM_LOG" "$INSTALL_DIR/tolvanadvd.log"
before=$(records | wc -l)
(cd "$INSTALL_DIR" && WINEDEBUG=+eventlog WINEPREFIX=$PREFIX exec "$WINE64" "$PROG" -debug \
  -testmode >"$WORK/debug.out" 2>"$WORK/debug.err") &
DEBUG_PID=$!
for _ in $(seq 100); do grep -q "Debugging" "$WORK/debug.out" 2>/dev/null && break; sleep 0.1; done
sleep 1  # the daemon creates its stop event right after that line
kill -INT "$DEBUG_PID"
debug_status=timeout
for _ in $(seq 100); do
  if ! kill -0 "$DEBUG_PID" 2>/dev/null; then wait "$DEBUG_PID"; debug_status=$?; break; fi
  sleep 0.1
done
check "Ctrl+C in the debug run: Stopping <name>., then an orderly stop, status 0" \
  bash -c "tr -d '\r' <'$WORK/debug.out' | grep -qx 'Stopping $NAME.' &&
    grep -q 'ServiceStopEvent received' '$WORK/debug.out' && [ '$debug_status' = 0 ]"
check "the debug run writes no event record of the service and no log file" \
  bash -c "! grep -q '0x40000104' '$WORK/debug.err' && [ ! -e '$SYSTEM_LOG' ] &&
    [ ! -e '$INSTALL_DIR/tolvanadvd.log' ]"

wait "$DISPATCH_PID"
dispatch_status=$?
out=$(tr -d '\r' <"$WORK/dispatch.out")
check "no verb: usage, the dispatcher notice, status 0" \
  [ "$out" = "$USAGE"$'\n\n'"StartServiceCtrlDispatcher being called."$'\n'"This may take several seconds.  Please wait." ] 
check "... and an error record: StartServiceCtrlDispatcher failed. with error 1063" \
  bash -c "grep -q 'ReportEventW (.*,0x0001,0x0004,0x40000104,.*,0x0002,' '$WORK/dispatch.err' &&
    grep -q 'L\"tolvanadvd error: 1063\"' '$WORK/dispatch.err' &&
    grep -q 'L\"StartServiceCtrlDispatcher failed.\"' '$WORK/dispatch.err' && [ $dispatch_status = 0 ]"

if [ "$failures" -ne 0 ]; then
  say "--- services.log"
  tail -n 40 "$PREFIX/services.log" | cut -c1-200
  say "--- tolvanadvd.log"
  tail -n 20 "$SYSTEM_LOG" 2>/dev/null | tr -d '\r' | cut -c1-200
  say "--- the debug run"
  tail -n 20 "$WORK/debug.out" "$WORK/debug.err" 2>/dev/null | tr -d '\r' | cut -c1-200
  say "FAIL $failures checks failed"
  exit 1
fi
say "PASS all checks"
