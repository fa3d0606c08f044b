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

CACHE_ROOT=${TOLVAN_SYSTEST_CACHE:-/var/cache/tolvanadvd-systest}
SUITE=bookworm
PACKAGES=systemd,systemd-sysv,dbus
RECIPE_VERSION=1
INSIDE=/opt/tolvan-build
NAME=tolvanadvd

say() { printf '%s\n' "$*"; }
skip() { say "SKIP service_systemd: $*"; exit 77; }

# The Debian mirror that apt on this machine already uses.
apt_mirror() {
  local m=""
  if compgen -G '/etc/apt/sources.list.d/*.sources' >/dev/null; then
    m=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/*.sources)
  fi
  if [ -z "$m" ] && [ -r /etc/apt/sources.list ]; then
    m=$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
  fi
  printf '%s' "${m:-http://deb.debian.org/debian}"
}

# Builds the tree once per recipe; prints its path.
prepare_tree() {
  local mirror recipe key dir
  mirror=$(apt_mirror)
  recipe="$RECIPE_VERSION $SUITE minbase $PACKAGES $mirror"
  key=$(printf '%s' "$recipe" | sha256sum | cut -c1-16)
  dir="$CACHE_ROOT/$key"
  mkdir -p "$CACHE_ROOT" || return 1
  (
    flock 9
    if [ ! -e "$dir/tree/usr/lib/systemd/systemd" ]; then
      rm -rf "$dir.tmp"
      mkdir -p "$dir.tmp"
      printf '%s\n' "$recipe" >"$dir.tmp/recipe"
      # Private mounts, so debootstrap's /proc and /sys mounts stay inside.
      if ! unshare --mount --propagation private \
          debootstrap --variant=minbase --include="$PACKAGES" "$SUITE" "$dir.tmp/tree" "$mirror" \
          >"$dir.tmp/debootstrap.log" 2>&1; then
        say "debootstrap failed; its log follows" >&2
        tail -n 30 "$dir.tmp/debootstrap.log" >&2
        exit 1
      fi
      rm -rf "$dir"
      mv "$dir.tmp" "$dir"
    fi
  ) 9>"$CACHE_ROOT/lock" || return 1
  printf '%s' "$dir/tree"
}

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

TREE=$(prepare_tree) || { say "FAIL service_systemd: cannot build the container tree"; exit 1; }
WORK=$(mktemp -d /tmp/tolvan-systest.XXXXXX)
NSPAWN=""
INIT=""
failures=0

check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then say "PASS $what"; else say "FAIL $what"; failures=$((failures + 1)); fi
}

cgroup_dirs() {
  find /sys/fs/cgroup/systemd /sys/fs/cgroup/unified -mindepth 1 -type d 2>/dev/null | sort
}

# Runs a command inside the container, with a clean environment.
inside() {
  nsenter --target "$INIT" --mount --uts --ipc --net --pid --root --wd -- \
    /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C "$@"
}

# True when PID is the init of a PID namespace other than ours.
is_container_init() {
  local pid=$1
  [ -r "/proc/$pid/status" ] || return 1
  [ "$(readlink "/proc/$pid/ns/pid")" != "$(readlink /proc/self/ns/pid)" ] || return 1
  awk '/^NSpid:/ {exit !($NF == 1)}' "/proc/$pid/status" 2>/dev/null
}

boot() {
  systemd-nspawn -D "$TREE" --private-network --register=no --keep-unit --link-journal=no \
    --console=read-only --volatile=overlay --bind-ro="$BUILD:$INSIDE" -b \
    </dev/null >"$WORK/console.log" 2>&1 &
  NSPAWN=$!
  local i pid
  for i in $(seq 1 300); do
    for pid in $(ps -o pid= --ppid "$NSPAWN" 2>/dev/null); do
      if is_container_init "$pid"; then INIT=$pid; break 2; fi
    done
    sleep 0.1
  done
  [ -n "$INIT" ] || return 1
  # Until its manager answers, and then until the boot has finished.
  local state=""
  for i in $(seq 1 120); do
    state=$(inside timeout 60 systemctl is-system-running --wait 2>/dev/null)
    case "$state" in running | degraded) return 0 ;; esac
    sleep 0.5
  done
  say "container state: $state"
  return 1
}

shutdown_container() {
  [ -n "$NSPAWN" ] || return 0
  if kill -0 "$NSPAWN" 2>/dev/null && [ -n "$INIT" ]; then
    inside systemctl poweroff --no-block >/dev/null 2>&1
  fi
  local i round
  for round in 1 2 3 4; do
    for i in $(seq 1 100); do
      kill -0 "$NSPAWN" 2>/dev/null || break 2
      sleep 0.2
    done
    if [ "$round" -lt 4 ]; then
      kill -TERM "$NSPAWN" 2>/dev/null
    elif [ -n "$INIT" ] && is_container_init "$INIT"; then
      kill -KILL "$INIT" 2>/dev/null
    fi
  done
  wait "$NSPAWN" 2>/dev/null
  NSPAWN=""
}

cleanup() {
  shutdown_container
  # nspawn without a systemd on the machine leaves empty cgroups behind.
  comm -13 "$WORK/cgroups.before" <(cgroup_dirs) | sort -r | while read -r dir; do
    rmdir "$dir" 2>/dev/null
  done
  rm -rf "$WORK"
}

cgroup_dirs >"$WORK/cgroups.before"
trap cleanup EXIT

if ! boot; then
  say "FAIL service_systemd: the container did not boot; its console follows"
  tail -n 40 "$WORK/console.log"
  exit 1
fi
# The daemon's multicast needs the loopback route the tests use everywhere.
nsenter --target "$INIT" --net -- ip link set lo up
nsenter --target "$INIT" --net -- ip link set lo multicast on
nsenter --target "$INIT" --net -- ip route add 224.0.0.0/4 dev lo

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
