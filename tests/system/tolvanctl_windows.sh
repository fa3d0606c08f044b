#!/usr/bin/env bash
# tolvanctl.exe under Wine beside a Linux node: one private network and PID
# namespace whose interface d0 (198.18.0.3, one end of a veth pair) carries the advertisement group,
# the Linux tolvanadvd fed by the Linux bmrdsim with sources whose names are
# what a hostile terminal may send, and one Wine prefix whose server lives in
# the namespace (Wine makes every socket in the namespace of its server).
# The test checks that
#   - browse --json of tolvanctl.exe finds the node with the same terminal
#     and sources as the Linux tolvanctl, names escaped alike; the table
#     holds no control byte and shows the hostile names as Linux does;
#   - dump hears an advert with its sender and the group as destination,
#     and refuses a port the daemon holds, saying why;
#   - alloc, a refused alloc, release and bad arguments give the exit
#     status and the messages of the Linux tolvanctl, byte for byte (less
#     the CR of Windows text output), and the daemon's mirror shows the
#     owner that tolvanctl.exe allocated under;
#   - Ctrl+C ends browse --watch at once, and alloc --keep releases on it.
#
# Usage: tolvanctl_windows.sh BUILD_DIR    prints PASS/FAIL/SKIP lines
# The Windows build is $TOLVAN_WINDOWS_BUILD, else build-win beside BUILD_DIR.
# Exit 77: skipped (no Wine, no Windows build, no namespaces).
set -uo pipefail

say() { printf '%s\n' "$*"; }
skip() { say "SKIP tolvanctl_windows: $*"; exit 77; }

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${1:-}
[ -n "$BUILD" ] || { say "usage: $0 BUILD_DIR" >&2; exit 2; }
BUILD=$(cd "$BUILD" && pwd) || exit 1
BUILD_WIN=${TOLVAN_WINDOWS_BUILD:-$(dirname "$BUILD")/build-win}
DAEMON=$BUILD/service/tolvanadvd
CTL=$BUILD/tools/tolvanctl
BMRDSIM=$BUILD/tools/bmrdsim
EXE=$BUILD_WIN/tools/tolvanctl.exe

# shellcheck source=../../scripts/wine-lib.sh
. "$ROOT/scripts/wine-lib.sh"
wine_found || skip "$(wine_missing)"
[ -f "$EXE" ] || skip "no $EXE (build the Windows programs into $BUILD_WIN)"
for prog in "$DAEMON" "$CTL" "$BMRDSIM"; do
  [ -x "$prog" ] || { say "FAIL tolvanctl_windows: no $prog"; exit 1; }
done
for tool in ip jq ss timeout unshare; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/deps.sh lab test)"
done

# Outside: the template prefix, then this script again in a namespace of its own.
if [ "${TOLVAN_CTLWIN_INSIDE:-}" != 1 ]; then
  wine_private true 2>/dev/null || skip "no private network and PID namespace here"
  TEMPLATE=$(wine_template) || { say "FAIL tolvanctl_windows: no Wine template prefix"; exit 1; }
  export TEMPLATE TOLVAN_CTLWIN_INSIDE=1 TOLVAN_WINDOWS_BUILD=$BUILD_WIN
  exec unshare --net --pid --fork --kill-child bash "$0" "$BUILD"
fi

# shellcheck source=lib/check.sh
. "$HERE/lib/check.sh"
failures=0
WORK=$(mktemp -d /tmp/tolvanctl-windows-XXXXXX)
PREFIX=$WORK/prefix
export WINEPREFIX=$PREFIX  # never the default prefix of the user
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wine_teardown
  if [ -n "${TOLVAN_SYSTEST_KEEP:-}" ]; then say "    (kept $WORK)"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
export LC_ALL=C.UTF-8

ip link set lo up &&
  ip link add d0 type veth peer name d1 && ip link set d1 up && ip link set d0 up &&
  ip addr add 198.18.0.3/24 dev d0 && ip route add 224.0.0.0/4 dev d0 ||
  { say "FAIL tolvanctl_windows: cannot build the network"; exit 1; }
wine_prefix_up "$PREFIX" "$TEMPLATE" || { say "FAIL tolvanctl_windows: Wine prefix"; exit 1; }
STARTED=$SECONDS

# The node: three sources named as a hostile or foreign terminal may name
# them (OSC title, clear screen and red, the 8-bit CSI, an invalid byte, a
# valid UTF-8 name), and five plain ones.
{
  printf '%s\n' 'SET NIC_IPADDR:198.18.0.3 ADTS:500'
  printf '%s\n' '.raw SRC 1 PSNM:"\x1B]0;PWNED\x07" RTPA:239.192.3.1\n'
  printf '%s\n' '.raw SRC 2 PSNM:"\x1B[2J\x1B[31m\xC2\x9B\xFF" RTPA:239.192.3.2\n'
  printf '%s\n' '.raw SRC 3 PSNM:"Regie S\xC3\xBCd" RTPA:239.192.3.3\n'
  for n in 4 5 6 7 8; do printf 'SRC %d PSNM:"CH %02d" RTPA:239.192.3.%d\n' "$n" "$n" "$n"; done
} >"$WORK/node.script"
"$BMRDSIM" "$WORK/node.script" >"$WORK/bmrdsim.log" 2>&1 &
PIDS+=($!)
mkdir -p "$WORK/keys"
# within() SECONDS COMMAND...: COMMAND succeeds within SECONDS.
within() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do [ "$SECONDS" -lt "$end" ] || return 1; sleep 0.1; done
}
# The daemon retries its routing link only every 7.5 s: start it once bmrdsim listens.
routing_listens() { ss -Hltn 'sport = :93' | grep -q .; }
within 5 routing_listens
TOLVAN_KEYSTORE_ROOT=$WORK/keys "$DAEMON" -debug >"$WORK/daemon.log" 2>&1 &
PIDS+=($!)
within 10 grep -q IP "$WORK/bmrdsim.log" || say "    (the daemon has not asked bmrdsim for its node)"

# win ARGS...: tolvanctl.exe; linux ARGS...: tolvanctl. Output on standard
# output and error as each program writes them.
win() { timeout 60 "$WINE64" "$EXE" "$@"; }
linux() { TOLVAN_KEYSTORE_ROOT=$WORK/keys timeout 60 "$CTL" "$@"; }
nocr() { tr -d '\r' <"$1"; }

# Every browse at once, for one advert cycle (16 s, the default).
win browse --json >"$WORK/win.json" 2>"$WORK/win.json.err" &
b1=$!
win browse >"$WORK/win.table" 2>/dev/null &
b2=$!
win browse --source '[cr]*' --sort name >"$WORK/win.selected" 2>/dev/null &
b3=$!
linux browse >"$WORK/linux.table" 2>/dev/null &
b4=$!
linux browse --json >"$WORK/linux.json" 2>"$WORK/linux.json.err"
wait "$b1" "$b2" "$b3" "$b4"
say "    (browsing took $((SECONDS - STARTED)) s)"
# The terminal and its sources, less what depends on the moment of listening.
view() {
  nocr "$1" | jq -c '[.terminals[] | {address, hwid, complete, source_count,
    sources: [.sources[] | {slot, id, name, label: .label, stream, busy}]}]' 2>/dev/null
}
check "browse --json finds the Linux node with its 8 sources" \
  test "$(view "$WORK/win.json" | jq '.[] | select(.address == "198.18.0.3") | .sources | length')" = 8
check "browse --json: the same terminal and sources as the Linux tolvanctl" \
  test "$(view "$WORK/win.json")" = "$(view "$WORK/linux.json")"
check "browse --json: hostile names escaped as on Linux" \
  test "$(view "$WORK/win.json" | jq -r '.[0].sources[0].name')" = '\027]0;PWNED\007'

names() { nocr "$1" | grep -E 'PWNED|Regie|CH 0'; }
check "the table holds no control byte" \
  test "$(nocr "$WORK/win.table" | LC_ALL=C tr -d '\n\t\040-\176\200-\377' | wc -c)" = 0
check "the table shows the hostile names as the Linux table does" \
  test -n "$(names "$WORK/win.table")" -a "$(names "$WORK/win.table")" = "$(names "$WORK/linux.table")"
check "a shell pattern with a set selects the six sources it matches" \
  test "$(names "$WORK/win.selected" | grep -c 'Regie\|CH 0')/$(names "$WORK/win.selected" | wc -l)" = 6/6

win dump --count 1 --timeout 10 >"$WORK/dump.txt" 2>&1
check "dump hears an advert from the node to the group" \
  grep -qE '198\.18\.0\.3:[0-9]+ > 239\.192\.255\.3:4001 .*NEST' "$WORK/dump.txt"

win dump --port 4000 --timeout 1 >"$WORK/dump-port.txt" 2>&1
status=$?
check "dump --port of the daemon's port: 1, no capture socket on Windows" \
  test "$status/$(nocr "$WORK/dump-port.txt")" = "1/tolvanctl: cannot listen on port 4000: another \
program (a daemon?) holds it, and listening beside it needs a capture socket: Windows has no \
capture socket"

# Allocation against the Linux daemon, and the messages of both programs.
same() {  # same WANT_STATUS ARGS...: both exit WANT_STATUS with the same output
  local want=$1
  shift
  win "$@" >"$WORK/w.out" 2>&1
  local ws=$?
  linux "$@" >"$WORK/l.out" 2>&1
  local ls=$?
  [ "$ws" = "$want" ] && [ "$ls" = "$want" ] && [ "$(nocr "$WORK/w.out")" = "$(cat "$WORK/l.out")" ] ||
    { say "    $*: Windows $ws '$(nocr "$WORK/w.out")', Linux $ls '$(cat "$WORK/l.out")'"; return 1; }
}
mirror_owner() {  # the owner of slot 2 in the daemon's mirror
  linux allocations --json | jq -r '.slots[] | select(.slot == 2) | .owner'
}
win alloc 198.18.0.3 2 --owner 0xABC >"$WORK/alloc.out" 2>&1
status=$?
check "alloc from Windows: 0, granted" \
  test "$status/$(nocr "$WORK/alloc.out")" = "0/S002 on 198.18.0.3 allocated for 0x0000000000000ABC"
check "... and the daemon's mirror holds the owner" test "$(mirror_owner)" = 0x0000000000000ABC
win alloc 198.18.0.3 2 --owner 0xDEF >"$WORK/refused.out" 2>&1
status=$?
check "alloc of a held slot: 1, naming the holder" \
  test "$status" = 1 -a -n "$(grep -F 0x0000000000000ABC "$WORK/refused.out")"
win release 198.18.0.3 2 --owner 0xABC >"$WORK/release.out" 2>&1
status=$?
check "release by the owner: 0, released" \
  test "$status/$(nocr "$WORK/release.out")" = "0/S002 on 198.18.0.3 released for 0x0000000000000ABC"
check "... and the mirror shows the slot free" test "$(mirror_owner)" = 0x0000000000000000
check "a slot past 240: 64, as on Linux" same 64 alloc 198.18.0.3 241 --owner 1
check "no owner: 64, as on Linux" same 64 alloc 198.18.0.3 2
check "a node that is no address: 64, as on Linux" same 64 alloc nodeb 2 --owner 1
check "an unknown command: 64, as on Linux" same 64 brwose
check "a group outside multicast: 64, as on Linux" same 64 browse --group 10.0.0.1
check "no node answers: 2, as on Linux" same 2 alloc 198.18.0.77 2 --owner 1 --timeout 1

# Ctrl+C (the console handler under Wine).
interrupted_in_time() {  # interrupted_in_time FILE ARGS...: ends within 3 s of SIGINT
  local out=$1
  shift
  "$WINE64" "$EXE" "$@" >"$out" 2>&1 &
  local pid=$! t
  sleep "${WAIT_BEFORE_INT:-3}"
  kill -INT "$pid"
  for t in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; return 1; }
  wait "$pid"
}
check "Ctrl+C ends browse --watch at once" interrupted_in_time "$WORK/watch.out" \
  browse --watch --parsable
check "... after it printed the node" grep -q '^+;node;198\.18\.0\.3;' "$WORK/watch.out"
WAIT_BEFORE_INT=4 interrupted_in_time "$WORK/keep.out" alloc 198.18.0.3 3 --owner 0x77 --keep \
  --interval 1
status=$?
check "alloc --keep: Ctrl+C releases, exit 0" \
  test "$status" = 0 -a -n "$(grep -F 'released' "$WORK/keep.out")"
check "... and the mirror shows slot 3 free" \
  test "$(linux allocations --json | jq -r '.slots[] | select(.slot == 3) | .owner')" = \
  0x0000000000000000

say "    (took $((SECONDS - STARTED)) s)"
if [ "$failures" -gt 0 ]; then
  say "FAIL tolvanctl_windows: $failures checks failed"
  exit 1
fi
say "PASS tolvanctl_windows"
