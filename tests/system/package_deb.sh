#!/usr/bin/env bash
# The Debian packages through their whole life against a real systemd: builds
# them (scripts/package.sh, with lintian and Debian's hardening flags), boots
# the container tree of service_systemd.sh and walks the daemon's package
# through install -> enable -> upgrade -> crash -> remove -> purge ->
# reinstall, checking the state after each step: the service user and its
# sandbox (the systemd-analyze security score), the restart of a running
# service on upgrade, the restart after a crash, the loop's waits with
# io_uring allowed and forbidden, the allocation mirror readable by an
# ordinary user, and what remove and purge leave. The dissector's package
# installs on its own.
#
# Usage: package_deb.sh BUILD_DIR      prints PASS/FAIL/SKIP lines; exit 77: skipped
# (BUILD_DIR is not used: the packages have a build of their own, build-pkg/.)
set -uo pipefail

say() { printf '%s\n' "$*"; }
skip() { say "SKIP package_deb: $*"; exit 77; }
HERE=$(cd "$(dirname "$0")" && pwd)
SRC=$(cd "$HERE/../.." && pwd)
# shellcheck source=lib/container.sh
. "$HERE/lib/container.sh"

[ "$(id -u)" = 0 ] || skip "needs root (systemd-nspawn boots a container)"
for tool in systemd-nspawn debootstrap nsenter flock dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null ||
    skip "$tool is missing (Debian packages systemd-container, debootstrap, util-linux, dpkg-dev, lintian)"
done
DISPLAY_NAME="Tolvan Brightmesh Advertisement Daemon"
PKGDIR=/opt/tolvan-pkg
MAX_EXPOSURE=2.0
started=$SECONDS
failures=0
# shellcheck source=lib/check.sh
. "$HERE/lib/check.sh"
not() { ! "$@"; }
matches() { [[ $1 =~ $2 ]] || { say "  got: $(printf '%q' "$1")"; return 1; }; }

built=$("$SRC/scripts/package.sh" "$SRC/build-pkg" | tail -n 2)
ws_deb=$(head -n 1 <<<"$built")
deb=$(tail -n 1 <<<"$built")
[ -f "$deb" ] && [ -f "$ws_deb" ] && [ "$ws_deb" != "$deb" ] ||
  { say "FAIL package_deb: the packages could not be built (or lintian found errors)"; exit 1; }
say "PASS the packages build and lintian finds no errors and no hardening gap ($(basename "$deb"), $(basename "$ws_deb"))"
UNIT=$SRC/build-pkg/packaging/tolvanadvd.service

[ -n "$(apt_mirror)" ] || { say "SKIP package_deb: no Debian mirror in this machine's apt sources to build the container tree from"; exit 77; }
TREE=$(prepare_tree) || { say "FAIL package_deb: cannot build the container tree"; exit 1; }
WORK=$(mktemp -d /tmp/tolvan-pkgtest.XXXXXX)
cgroup_dirs >"$WORK/cgroups.before"
trap container_cleanup EXIT

# The upgrade: the same package under a later version.
mkdir -p "$WORK/debs" "$WORK/repack"
cp "$deb" "$ws_deb" "$WORK/debs/"
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -R "$deb" "$WORK/repack/tree"
sed -i "s/^Version: .*/Version: $version+up1/" "$WORK/repack/tree/DEBIAN/control"
dpkg-deb --root-owner-group -b "$WORK/repack/tree" "$WORK/debs/up.deb" >/dev/null ||
  { say "FAIL package_deb: cannot build the upgrade package"; exit 1; }
V1=$PKGDIR/$(basename "$deb")
V2=$PKGDIR/up.deb

if ! boot "$TREE" --bind-ro="$WORK/debs:$PKGDIR"; then
  say "FAIL package_deb: the container did not boot; its console follows"
  tail -n 40 "$WORK/console.log"
  exit 1
fi
loopback_multicast

prop() { inside systemctl show --property="$1" --value tolvanadvd.service; }
dpkg_do() { inside dpkg "$@" >>"$WORK/dpkg.log" 2>&1; }
main_pid() { prop MainPID; }
WANTS=/etc/systemd/system/multi-user.target.wants/tolvanadvd.service
# Waits up to 20 s until the service is active with a main process other
# than $1 (a restart); true when it is.
restarted_from() {
  local old=$1 pid
  for _ in $(seq 1 100); do
    pid=$(main_pid)
    [ "$(prop ActiveState)" = active ] && [ "$pid" != 0 ] && [ "$pid" != "$old" ] && return 0
    sleep 0.2
  done
  return 1
}
exe_of_main() { inside readlink "/proc/$(main_pid)/exe"; }
uses_io_uring() { inside sh -c "ls -l /proc/$(main_pid)/fd | grep -q 'io_uring'"; }
# Asks the node for source 1 under an owner id: the request reaches the
# node's server through the loop's waits, and the node records the grant in
# its allocation mirror, read by an ordinary user.
ask_alloc() {
  inside /usr/bin/tolvanctl alloc -o "$1" -i 127.0.0.1 -t 3 127.0.0.1 1 >>"$WORK/alloc.log" 2>&1
}
mirror_as_nobody() {
  inside setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/tolvanctl allocations
}
held_by() { matches "$(mirror_as_nobody)" "S001 +0000 +(0x)?0*$1 "; }

# 1. install: the user and the unit, not enabled, not started.
dpkg_do -i "$V1"
check "dpkg installs the package with its dependencies met" test $? = 0
for f in /usr/sbin/tolvanadvd /usr/bin/bmrdsim /usr/bin/tolvanctl /lib/systemd/system/tolvanadvd.service \
  /usr/lib/sysusers.d/tolvanadvd.conf /etc/logrotate.d/tolvanadvd \
  /usr/share/man/man8/tolvanadvd.8.gz /usr/share/man/man1/bmrdsim.1.gz \
  /usr/share/doc/tolvanadvd/copyright; do
  check "the package installs $f" inside test -f "$f"
done
check "the dissector is not in the daemon's package" \
  test -z "$(inside dpkg -L tolvanadvd | grep 'wireshark')"
check "the logrotate file is a conffile" \
  matches "$(inside dpkg-query -W -f='${Conffiles}' tolvanadvd)" "/etc/logrotate.d/tolvanadvd [0-9a-f]{32}"
check "the system user exists" matches "$(inside getent passwd tolvanadvd)" \
  "^tolvanadvd:x:[0-9]+:[0-9]+:$DISPLAY_NAME:/:/usr/sbin/nologin$"
inside cat /lib/systemd/system/tolvanadvd.service >"$WORK/unit"
check "the packaged unit runs /usr/sbin/tolvanadvd" grep -qx 'ExecStart="/usr/sbin/tolvanadvd"' "$WORK/unit"
check "the packaged unit is the one the unit writer makes for that path" cmp -s "$UNIT" "$WORK/unit"
check "systemd loads the unit" test "$(prop LoadState)" = loaded
check "the install neither enables nor starts it" \
  test "$(inside systemctl is-enabled tolvanadvd.service)/$(prop ActiveState)" = disabled/inactive

out=$(inside /usr/sbin/tolvanadvd -install)
check "-install says the packaged unit is installed already" test "$out" = \
  "$DISPLAY_NAME is already installed: the unit /lib/systemd/system/tolvanadvd.service comes with the package; left as it is."
check "-install wrote no unit of its own" inside test ! -e /etc/systemd/system/tolvanadvd.service

# The packaged bmrdsim stands in for the routing daemon.
printf '%s\n' 'SET NIC_IPADDR:127.0.0.1 ADTS:1' 'SRC 1 PSNM:"Package Test" RTPA:239.192.9.1' |
  inside tee /root/bmrd.script >/dev/null
inside systemd-run --quiet --unit=bmrdsim /usr/bin/bmrdsim /root/bmrd.script

# 2. enable: the service runs as its user, sandboxed, and serves.
inside systemctl enable --quiet --now tolvanadvd.service
check "systemctl enable --now starts the service" test "$(prop ActiveState)/$(prop StatusText)" = active/Running
check "the enablement link exists" inside test -L "$WANTS"
routing_asks() { inside journalctl --no-pager -u bmrdsim | grep -cF 'request "IP\nSET\nSRC\n"'; }
routing_asked() { [ "$(routing_asks)" -gt "${1:-0}" ]; }
# Waits until the daemon has asked bmrdsim once more than `before` times and
# had a moment to read the answer: a request sent before the node knows its
# sources finds none to allocate.
await_settings() {
  local before=$1
  for _ in $(seq 1 50); do routing_asked "$before" && { sleep 0.5; return 0; }; sleep 0.2; done
  return 1
}
ok=1
for _ in $(seq 1 50); do routing_asked && { ok=0; break; }; sleep 0.2; done
check "the daemon asks the packaged bmrdsim for the node's settings" test "$ok" = 0
pid=$(main_pid)
check "the daemon runs as the user tolvanadvd with no capability" \
  test "$(inside awk '/^Uid:/ {print $2} /^CapEff|^CapBnd/ {print $2}' "/proc/$pid/status" | sort -u | tr '\n' ' ')" \
  = "0000000000000000 $(inside id -u tolvanadvd) "
score=$(inside systemd-analyze security tolvanadvd.service |
  sed -nE 's/.*Overall exposure level for tolvanadvd.service: ([0-9.]+).*/\1/p')
say "  systemd-analyze security: exposure $score"
check "the unit's exposure is at most $MAX_EXPOSURE" awk -v s="$score" -v m="$MAX_EXPOSURE" 'BEGIN {exit !(s != "" && s + 0 <= m)}'
check "the loop waits on io_uring where the unit allows it" uses_io_uring
ask_alloc 0x1111
check "the node grants an allocation, and an ordinary user reads it in the mirror (io_uring allowed)" held_by 1111
check "the log file is written in the log directory" inside test -s /var/log/tolvanadvd/tolvanadvd.log

# With io_uring forbidden as a whole, the loop falls back and still serves.
inside mkdir -p /etc/systemd/system/tolvanadvd.service.d
printf '[Service]\nSystemCallFilter=~io_uring_setup io_uring_enter io_uring_register\n' |
  inside tee /etc/systemd/system/tolvanadvd.service.d/no-uring.conf >/dev/null
inside systemctl daemon-reload
asks=$(routing_asks)
# bmrdsim plays its script to the first connection only: a fresh one plays it
# to the restarted daemon.
inside systemctl stop bmrdsim.service
inside systemd-run --quiet --unit=bmrdsim /usr/bin/bmrdsim /root/bmrd.script
inside systemctl restart tolvanadvd.service
await_settings "$asks"
check "with io_uring forbidden the service starts" test "$(prop ActiveState)/$(prop StatusText)" = active/Running
check "with io_uring forbidden the loop waits without it" not uses_io_uring
# The restarted node answers once it has its settings: ask again for a few
# seconds rather than only once.
alloc_granted() { ask_alloc "0x$1" && held_by "$1"; }
granted=1
for _ in 1 2 3 4; do alloc_granted 2222 && { granted=0; break; }; sleep 1; done
check "the node grants an allocation (io_uring forbidden)" test "$granted" = 0
inside rm -r /etc/systemd/system/tolvanadvd.service.d
inside systemctl daemon-reload

# 3. upgrade: a running service restarts on the new program, a stopped one
# stays stopped.
inside systemctl restart tolvanadvd.service
pid=$(main_pid)
dpkg_do -i "$V2"
check "dpkg upgrades the package" test $? = 0
check "the upgrade restarted the running service" restarted_from "$pid"
check "the service runs the new program" test "$(exe_of_main)" = /usr/sbin/tolvanadvd
check "the upgrade kept the service enabled" test "$(inside systemctl is-enabled tolvanadvd.service)" = enabled
inside systemctl stop tolvanadvd.service
dpkg_do -i "$V2"
check "a reinstall leaves a stopped service stopped" test "$(prop ActiveState)" = inactive
inside systemctl start tolvanadvd.service

# 4. crash: a fatal signal or the out-of-memory killer's SIGKILL -> restart.
for sig in SEGV KILL; do
  pid=$(main_pid)
  # No main process (the service did not start) is no process to signal: a
  # kill of pid 0 would signal this script's own process group.
  if [[ $pid =~ ^[1-9][0-9]*$ ]]; then
    inside sh -c "kill -$sig $pid"
    check "after SIG$sig systemd restarts the service" restarted_from "$pid"
  else
    check "after SIG$sig systemd restarts the service (no main process to signal)" false
  fi
done
check "the restarts are counted" test "$(prop NRestarts)" = 2

# 5. remove: stopped, unit gone; the enablement is configuration and stays.
dpkg_do -r tolvanadvd
check "dpkg removes the package" test $? = 0
check "the removal stopped the running service" test "$(prop ActiveState)" != active
check "the unit is gone with the package" inside test ! -e /lib/systemd/system/tolvanadvd.service
check "the system user stays" inside sh -c "getent passwd tolvanadvd >/dev/null"

# 6. purge: no link, no log, no state, no mirror.
dpkg_do -P tolvanadvd
check "dpkg purges the package" test $? = 0
check "the purge removed the enablement link" inside test ! -e "$WANTS" -a ! -L "$WANTS"
for d in /var/log/tolvanadvd /var/lib/tolvanadvd /run/tolvanadvd; do
  check "the purge removed $d" inside test ! -e "$d"
done

# 7. reinstall after the purge: installed, not enabled, not started.
dpkg_do -i "$V2"
check "dpkg installs the package again" test $? = 0
check "the reinstalled service is neither enabled nor started" \
  test "$(inside systemctl is-enabled tolvanadvd.service)/$(prop ActiveState)" = disabled/inactive
dpkg_do -P tolvanadvd

# The dissector's package stands alone.
dpkg_do -i "$PKGDIR/$(basename "$ws_deb")"
check "the dissector's package installs without the daemon" test $? = 0
check "it puts the plugin in Wireshark's plugin directory" \
  inside sh -c 'test -f /usr/lib/*/wireshark/plugins/tolvan.lua'

[ "$failures" -eq 0 ] || inside journalctl --no-pager -u tolvanadvd >"$WORK/journal.txt" 2>&1
shutdown_container
say "  the package test took $((SECONDS - started)) s"
if [ "$failures" -ne 0 ]; then
  say "FAIL package_deb: $failures checks failed; dpkg's output and the service's journal follow"
  cat "$WORK/dpkg.log"
  tail -n 40 "$WORK/journal.txt"
  tail -n 20 "$WORK/alloc.log" 2>/dev/null
  exit 1
fi
say "PASS package_deb"
