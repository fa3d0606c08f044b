#!/usr/bin/env bash
# tolvanadvd.exe's console debug run under Wine, checked end to end in a
# private network namespace of its own: the Linux bmrdsim serves the routing
# link on 127.0.0.1:93, `tolvanadvd.exe -debug` runs under wine64 with a
# Wine prefix and wineserver of this namespace, the Linux `tolvanctl browse`
# must see the node and its sources, and an interrupt (SIGINT, which Wine
# delivers to the console handler as CTRL_C_EVENT) must stop the daemon in
# order. Nothing is left behind: the wineserver is ended, its folder under
# /tmp and the prefix are removed.
#
# Usage: wine-debug-run.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
#   prints PASS/FAIL lines; exit 0 passed, 1 failed, 77 skipped.
# Environment: TOLVAN_WINE_TEMPLATE, a booted prefix to copy (made once,
# in a namespace of its own, when missing); TOLVAN_WINE_KEEP=1 keeps the
# work folder for a look afterwards.
set -uo pipefail

say() { printf '%s\n' "$*"; }
skip() { say "SKIP wine_debug_run: $*"; exit 77; }

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
LINUX_BUILD=${1:-}
WIN_BUILD=${2:-}
[ -n "$LINUX_BUILD" ] && [ -n "$WIN_BUILD" ] || { say "usage: $0 LINUX_BUILD WINDOWS_BUILD" >&2; exit 2; }
LINUX_BUILD=$(cd "$LINUX_BUILD" && pwd) || exit 1
WIN_BUILD=$(cd "$WIN_BUILD" && pwd) || exit 1
[ -x "$WINE" ] && [ -x "$WINESERVER" ] || skip "wine64 is missing (scripts/deps.sh windows)"
for tool in ip unshare timeout; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
EXE=$WIN_BUILD/service/tolvanadvd.exe
for prog in "$EXE" "$LINUX_BUILD/tools/bmrdsim" "$LINUX_BUILD/tools/tolvanctl"; do
  [ -e "$prog" ] || { say "FAIL wine_debug_run: no $prog"; exit 1; }
done
TEMPLATE=${TOLVAN_WINE_TEMPLATE:-/tmp/tolvan-wine-template}

# wine_env PREFIX: the environment of every Wine call of this script.
wine_env() {
  export WINEPREFIX=$1 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
}

# wine_stop PREFIX: ends the prefix's wineserver (with every process of it)
# and removes its folder under /tmp, which Debian's Wine names in the
# prefix's file "wineserver".
wine_stop() {
  local prefix=$1 dir
  WINEPREFIX=$prefix "$WINESERVER" -k 2>/dev/null
  WINEPREFIX=$prefix timeout 10 "$WINESERVER" -w 2>/dev/null
  dir=$(cat "$prefix/wineserver" 2>/dev/null) || return 0
  case $dir in wine-*) rm -rf "/tmp/${dir:?}" ;; esac
}

# make_template: boots a prefix once (about 10 s), in a namespace of its own
# so that its wineserver never sees the machine's network.
make_template() {
  [ -f "$TEMPLATE/system.reg" ] && return 0
  local fresh
  fresh=$(mktemp -d "${TEMPLATE}.XXXXXX") || return 1
  unshare -n bash -c '
    export WINEPREFIX=$1/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="; unset DISPLAY
    "$3" -p </dev/null >/dev/null 2>&1
    "$2" wineboot -i </dev/null >"$1/boot.log" 2>&1
    "$2" wineboot -s </dev/null >>"$1/boot.log" 2>&1
    "$3" -w' _ "$fresh" "$WINE" "$WINESERVER"
  local dir
  dir=$(cat "$fresh/prefix/wineserver" 2>/dev/null) && case $dir in wine-*) rm -rf "/tmp/${dir:?}" ;; esac
  rm -f "$fresh/prefix/wineserver"
  [ -f "$fresh/prefix/system.reg" ] || { rm -rf "$fresh"; return 1; }
  # Another run may have made one meanwhile: keep the first.
  mv -T "$fresh/prefix" "$TEMPLATE" 2>/dev/null || true
  rm -rf "$fresh"
  [ -f "$TEMPLATE/system.reg" ]
}

# copy_template DEST: hard links for the tree, real copies of the registry
# files, which the wineserver writes in place.
copy_template() {
  cp -al "$TEMPLATE" "$1" || return 1
  local reg
  for reg in "$1"/*.reg; do
    cp --remove-destination "$TEMPLATE/$(basename "$reg")" "$reg" || return 1
  done
  rm -f "$1/wineserver"
}

if [ -z "${TOLVAN_WINE_PRIVATE:-}" ]; then
  unshare -n true 2>/dev/null || skip "cannot make a private network namespace"
  make_template || { say "FAIL wine_debug_run: cannot boot a Wine prefix"; exit 1; }
  TOLVAN_WINE_PRIVATE=1 exec unshare -n -- "$0" "$LINUX_BUILD" "$WIN_BUILD"
fi

# From here on: inside the private namespace.
WORK=$(mktemp -d /tmp/tolvan-wine-debug.XXXXXX) || exit 1
PREFIX=$WORK/prefix
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wine_stop "$PREFIX"
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  if [ -n "${TOLVAN_WINE_KEEP:-}" ]; then say "kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failures=0
check() {  # check NAME CONDITION-COMMAND...
  local name=$1
  shift
  if "$@"; then say "PASS wine_debug_run: $name"; else
    say "FAIL wine_debug_run: $name"
    failures=$((failures + 1))
  fi
}

# The node's network: loopback for the routing link, and one interface on
# the test range whose multicast the browser hears on the same host.
ip link set lo up &&
  ip link add lab0 type veth peer name lab1 && ip link set lab1 up &&
  ip addr add 198.18.0.1/24 dev lab0 &&
  ip link set lab0 multicast on up && ip route add 224.0.0.0/4 dev lab0 ||
  { say "FAIL wine_debug_run: cannot set the namespace's network up"; exit 1; }

copy_template "$PREFIX" || { say "FAIL wine_debug_run: cannot copy the Wine prefix"; exit 1; }
wine_env "$PREFIX"
# The server first, so that Wine's background processes hold no pipe of ours.
"$WINESERVER" -p </dev/null >/dev/null 2>&1
"$WINE" wineboot </dev/null >"$WORK/services.log" 2>&1

cat >"$WORK/routing.script" <<'SCRIPT'
SET NIC_IPADDR:198.18.0.1 HWID:00:16:3e:12:34:56 ADTS:500
SRC 1 PSNM:"Wine One" RTPA:239.192.7.1
SRC 2 PSNM:"Wine Two" RTPA:239.192.7.2
SCRIPT
"$LINUX_BUILD/tools/bmrdsim" "$WORK/routing.script" >"$WORK/bmrdsim.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  bash -c ': </dev/tcp/127.0.0.1/93' 2>/dev/null && break
  sleep 0.1
done

cp "$EXE" "$WORK/tolvanadvd.exe"
(cd "$WORK" && exec "$WINE" tolvanadvd.exe -debug </dev/null >"$WORK/daemon.out" 2>"$WORK/daemon.err") &
daemon=$!
pids+=("$daemon")

timeout 30 "$LINUX_BUILD/tools/tolvanctl" browse --timeout 6 --interface 198.18.0.1 \
  >"$WORK/browse.out" 2>&1
check "browse sees the Windows node" grep -q "198.18.0.1" "$WORK/browse.out"
check "browse sees its sources" grep -q "Wine Two" "$WORK/browse.out"

kill -INT "$daemon"
stopped=no
for _ in $(seq 100); do
  kill -0 "$daemon" 2>/dev/null || { stopped=yes; break; }
  sleep 0.1
done
wait "$daemon" 2>/dev/null
status=$?
check "Ctrl+C stops the daemon" [ "$stopped" = yes ]
check "the stop is orderly (exit 0)" [ "$status" -eq 0 ]
check "the console handler ran" grep -q "^Stopping Tolvan" "$WORK/daemon.out"
check "the loop saw the stop event" grep -q "^ServiceStopEvent received" "$WORK/daemon.out"

if [ "$failures" -ne 0 ]; then
  for f in daemon.out daemon.err browse.out bmrdsim.log; do
    say "--- $f"
    head -c 4000 "$WORK/$f"
  done
  exit 1
fi
exit 0
