#!/usr/bin/env bash
# The service host against a real systemd: boots a minimal Debian tree with
# systemd-nspawn (never the machine's own root file system), then installs,
# starts, stops, restarts and removes tolvanadvd inside it as a user would.
#
# Usage: service_systemd.sh BUILD_DIR      run the test (prints PASS/FAIL/SKIP)
#        service_systemd.sh --prepare      only build (or reuse) the cached tree
#
# The tree is cached outside the repository, keyed by its recipe, and booted
# with --volatile=overlay so that no run changes it. The container has no
# network but its own loopback.
set -uo pipefail

INSIDE=/opt/tolvan-build
NAME=tolvanadvd

say() { printf '%s\n' "$*"; }
skip() { say "SKIP service_systemd: $*"; exit 77; }
# shellcheck source=lib/container.sh
. "$(dirname "$0")/lib/container.sh"

if [ "${1:-}" = "--prepare" ]; then
  [ "$(id -u)" = 0 ] || { say "needs root" >&2; exit 1; }
  prepare_tree
  exit $?
fi

BUILD=${1:-}
[ -n "$BUILD" ] || { say "usage: $0 BUILD_DIR | --prepare" >&2; exit 2; }
[ "$(id -u)" = 0 ] || skip "needs root (systemd-nspawn boots a container)"
for tool in systemd-nspawn debootstrap nsenter unshare flock; do
  command -v "$tool" >/dev/null || skip "$tool is missing (Debian packages systemd-container, debootstrap, util-linux)"
done
BUILD=$(cd "$BUILD" && pwd) || exit 1
[ -x "$BUILD/service/tolvanadvd" ] || { say "FAIL service_systemd: no $BUILD/service/tolvanadvd"; exit 1; }
BIN="$INSIDE/service/tolvanadvd"
DISPLAY_NAME="Tolvan Brightmesh Advertisement Daemon"
KEY_DIR=/var/lib/tolvanadvd/registry/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services/eventlog/Application/tolvanadvd

[ -n "$(apt_mirror)" ] || { say "SKIP service_systemd: no Debian mirror in this machine's apt sources to build the container tree from"; exit 77; }
TREE=$(prepare_tree) || { say "FAIL service_systemd: cannot build the container tree"; exit 1; }
WORK=$(mktemp -d /tmp/tolvan-systest.XXXXXX)
failures=0

# shellcheck source=lib/check.sh
. "$(dirname "$0")/lib/check.sh"

cgroup_dirs >"$WORK/cgroups.before"
trap container_cleanup EXIT

if ! boot "$TREE" --bind-ro="$BUILD:$INSIDE"; then
  say "FAIL service_systemd: the container did not boot; its console follows"
  tail -n 40 "$WORK/console.log"
  exit 1
fi
loopback_multicast

prop() { inside systemctl show --property="$1" --value tolvanadvd.service; }
matches() { [[ $1 =~ $2 ]] || { say "  got: $(printf '%q' "$1")"; return 1; }; }

out=$(inside "$BIN" -install)
check "-install prints installed" matches "$out" "^$DISPLAY_NAME installed\.$"
check "-install enables the unit" test "$(inside systemctl is-enabled tolvanadvd.service)" = enabled
check "the unit runs the executable" inside grep -qx "ExecStart=\"$BIN\"" /etc/systemd/system/tolvanadvd.service
check "-install writes the event-source key" inside test -f "$KEY_DIR/EventMessageFile.REG_EXPAND_SZ"
out=$(inside "$BIN" -install)
check "a second -install is refused" matches "$out" "^CreateService failed - The service already exists \(0x10002\)$"

# The service runs in test mode (no routing daemon in the container), with a
# short watchdog so that the test sees the pings.
inside mkdir -p /etc/systemd/system/tolvanadvd.service.d
printf '[Service]\nExecStart=\nExecStart="%s" -testmode\nWatchdogSec=2\n' "$BIN" |
  inside tee /etc/systemd/system/tolvanadvd.service.d/test.conf >/dev/null
inside systemctl daemon-reload

out=$(inside "$BIN" -start)
check "-start waits and prints started" matches "$out" "^Starting $DISPLAY_NAME\.+"$'\n'"$DISPLAY_NAME started\.$"
check "the service is active" test "$(prop ActiveState)" = active
check "READY was received" test "$(prop StatusText)" = Running
check "the log file is in the working directory" inside test -f /var/log/tolvanadvd/tolvanadvd.log
first=$(prop WatchdogTimestampMonotonic)
sleep 3
second=$(prop WatchdogTimestampMonotonic)
check "the watchdog is pinged" test "$first" != "$second" -a "$(prop ActiveState)" = active -a "$(prop NRestarts)" = 0

out=$(inside "$BIN" -start)
check "-start again says started only" test "$out" = $'\n'"$DISPLAY_NAME started."
out=$(inside "$BIN" -stop)
check "-stop waits and prints stopped" matches "$out" "^Stopping $DISPLAY_NAME\.+"$'\n'"$DISPLAY_NAME stopped\.$"
check "the service is inactive" test "$(prop ActiveState)" = inactive
out=$(inside "$BIN" -stop)
check "-stop of a stopped service prints nothing" test -z "$out"
check "the stopped service ended cleanly" test "$(prop Result)" = success
check "the clean stop reported no error code" test "$(prop StatusErrno)" = 0

inside "$BIN" -restart >"$WORK/restart.out"
check "-restart of a stopped service exits 0" test $? = 0
check "-restart started it" grep -q "$DISPLAY_NAME started\." "$WORK/restart.out"

out=$(inside "$BIN" -remove)
check "-remove stops first, then removes" matches "$out" "^Stopping $DISPLAY_NAME\.+"$'\n'"$DISPLAY_NAME stopped\."$'\n'"$DISPLAY_NAME removed\.$"
check "the unit is gone" test "$(prop LoadState)" = not-found
check "the event-source key is gone" inside test ! -e "$KEY_DIR"

inside journalctl --no-pager -o json >"$WORK/journal"
records() {  # records TEXT: the priorities of our syslog records whose last string is TEXT
  grep '"_TRANSPORT":"syslog"' "$WORK/journal" | grep '"_COMM":"tolvanadvd"' |
    grep -F "\\n$1\"" | sed -E 's/.*"PRIORITY":"([0-9])".*/\1/' | sort -u
}
check "Started records in the journal at information priority" test "$(records Started)" = 6
check "Stopped records in the journal at information priority" test "$(records Stopped)" = 6
# The header is taken apart: found by identifier, with the process id in its
# own field and the message starting at the event element.
inside journalctl --no-pager -o json -t "$NAME" >"$WORK/journal-t"
by_identifier() {  # by_identifier PREFIX: records of `journalctl -t` whose message starts so
  grep '"SYSLOG_PID":"[0-9]' "$WORK/journal-t" | grep -cF "\"MESSAGE\":\"$1"
}
check "journalctl -t finds the service records" \
  test "$(by_identifier '[event id=\"0x40000104\" category=\"4\" strings=\"2\"] ')" -ge 2
check "journalctl -t finds the daemon's messages" \
  test "$(by_identifier '[event id=\"0x40000103\" category=\"4\"] ')" -ge 1

shutdown_container
check "the container shut down" test -z "$NSPAWN"
if [ "$failures" -ne 0 ]; then
  say "FAIL service_systemd: $failures checks failed; the journal follows"
  grep -a '"_COMM":"tolvanadvd"' "$WORK/journal" | grep -o '"MESSAGE":"[^"]*"' | tail -n 20
  exit 1
fi
say "PASS service_systemd"
