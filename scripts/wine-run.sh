#!/usr/bin/env bash
# Runs one Windows program under Wine inside a private network namespace of
# its own, with a Wine prefix and a wineserver of that namespace, and exits
# with the program's exit status. The build's CMAKE_CROSSCOMPILING_EMULATOR
# (cmake/mingw-w64.cmake): CTest runs every Windows test program through it.
#
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
#   scripts/wine-run.sh build-win/tests/tests_rudp.exe --gtest_filter='ServerTest.*'
#
# The namespace has loopback up with the multicast range routed to it, as a
# Linux test process makes for itself (tests/support/netns.cc). The template
# prefix lives in the program's build tree (BUILD/wine-template) or in
# TOLVAN_WINE_TEMPLATE; each run copies it to BUILD/wine-runs/run-PID and
# removes the copy and the server's /tmp/wine-* folder when it ends, whatever
# way it ends (a PID namespace ends every Wine process with the run; a run
# killed outright is swept by the next one). The program sees
# TOLVAN_WINE_PRIVATE=1 (its registry and services are its own) and
# TOLVAN_WINE_SERVICES_LOG, the Windows path of what Wine's background
# processes print (services.exe's event log records with
# WINEDEBUG=+eventlog). Exit status 77: Wine is not installed.
# TOLVAN_WINE_KEEP=1 keeps the prefix for a look afterwards.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/wine-lib.sh
. "$here/wine-lib.sh"

# The build tree that holds PROGRAM (the folder with CMakeCache.txt).
build_tree_of() {
  local dir
  dir=$(cd "$(dirname "$1")" 2>/dev/null && pwd) || return 1
  while [ "$dir" != / ]; do
    [ -f "$dir/CMakeCache.txt" ] && { echo "$dir"; return 0; }
    dir=$(dirname "$dir")
  done
  return 1
}

# Copies whose run was killed before it could remove them.
sweep_runs() {
  local d pid server
  for d in "$1"/run-*; do
    [ -d "$d" ] || continue
    pid=${d##*-}
    [ "$pid" != $$ ] && kill -0 "$pid" 2>/dev/null && continue
    server=$(wine_server_dir "$d") && rm -rf "$server"
    rm -rf "$d"
  done
}

inside() {  # inside TEMPLATE PREFIX PROGRAM ARGS...
  local template=$1 prefix=$2
  shift 2
  # PID 1 of the namespace: everything Wine starts ends with this shell.
  [ $$ = 1 ] || { echo "wine-run: not in a PID namespace of its own" >&2; exit 70; }
  ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo || {
    echo "wine-run: cannot set up loopback in the private namespace" >&2
    exit 70
  }
  if [ "${TOLVAN_WINE_KEEP:-}" = 1 ]; then
    trap 'WINEPREFIX=$prefix "$WINESERVER" -k >/dev/null 2>&1; echo "wine-run: kept $prefix" >&2' EXIT
  else
    trap 'wine_prefix_down "$prefix"' EXIT
  fi
  trap 'exit 130' INT
  trap 'exit 143' TERM
  wine_prefix_up "$prefix" "$template" || {
    echo "wine-run: wineboot failed in $prefix:" >&2
    cat "$prefix/services.log" >&2
    exit 70
  }
  export TOLVAN_WINE_PRIVATE=1
  TOLVAN_WINE_SERVICES_LOG="Z:$(echo "$prefix/services.log" | tr / '\\')"
  export TOLVAN_WINE_SERVICES_LOG
  local rc=0
  wine_run "$prefix" "$@" || rc=$?
  exit "$rc"
}

if [ "${1:-}" = --inside ]; then
  shift
  inside "$@"
fi

if [ $# -lt 1 ]; then
  echo "usage: wine-run.sh PROGRAM.exe [ARGS...]" >&2
  exit 64
fi
wine_found || { echo "wine-run: $(wine_missing)" >&2; exit 77; }
if [ -n "${TOLVAN_WINE_TEMPLATE:-}" ]; then
  template=$TOLVAN_WINE_TEMPLATE
elif build=$(build_tree_of "$1"); then
  template=$build/wine-template
else
  template=""
fi
template=$(wine_template ${template:+"$template"}) || exit 70
runs=$(dirname "$template")/wine-runs
mkdir -p "$runs" || exit 70
sweep_runs "$runs"
# Named after this process, so that a sweep knows whether its run goes on.
prefix=$runs/run-$$
if [ "$(id -u)" = 0 ]; then userns=(); else userns=(--user --map-root-user); fi
# unshare ignores SIGINT and SIGTERM while it waits: this shell stays to
# end the run on them, and unshare ends with this shell however it ends
# (--pdeathsig), which ends the namespace's first process (--kill-child)
# and with it every process of the namespace.
setpriv --pdeathsig KILL unshare "${userns[@]}" --net --pid --fork --kill-child \
  bash "${BASH_SOURCE[0]}" --inside "$template" "$prefix" "$@" &
child=$!
stop() {
  kill -KILL "$child" 2>/dev/null
  wait "$child" 2>/dev/null
  sweep_runs "$runs"
  exit "$1"
}
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP
wait "$child"
rc=$?
# A run whose namespace ended before it could clean up.
[ "${TOLVAN_WINE_KEEP:-}" = 1 ] || sweep_runs "$runs"
exit "$rc"
