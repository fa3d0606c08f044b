#!/usr/bin/env bash
# The Debian package against a real systemd: builds it (scripts/package.sh,
# with lintian), boots the container tree of service_systemd.sh, installs the
# package there with dpkg, checks where its files went and that its unit is
# the one `tolvanadvd -install` would write, starts the service through its
# unit beside the packaged bmrdsim, stops it, and removes the package.
#
# Usage: package_deb.sh BUILD_DIR      prints PASS/FAIL/SKIP lines; exit 77: skipped
# (BUILD_DIR is not used: the package has a build of its own, build-pkg/.)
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
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then say "PASS $what"; else say "FAIL $what"; failures=$((failures + 1)); fi
}

deb=$("$SRC/scripts/package.sh" "$SRC/build-pkg" | tail -n 1)
[ -f "$deb" ] || { say "FAIL package_deb: the package could not be built (or lintian found errors)"; exit 1; }
say "PASS the package builds and lintian finds no errors ($(basename "$deb"))"
UNIT=$SRC/build-pkg/packaging/tolvanadvd.service

[ -n "$(apt_mirror)" ] || { say "SKIP package_deb: no Debian mirror in this machine's apt sources to build the container tree from"; exit 77; }
TREE=$(prepare_tree) || { say "FAIL package_deb: cannot build the container tree"; exit 1; }
WORK=$(mktemp -d /tmp/tolvan-pkgtest.XXXXXX)
cgroup_dirs >"$WORK/cgroups.before"
trap container_cleanup EXIT
if ! boot "$TREE" --bind-ro="$(dirname "$deb"):$PKGDIR"; then
  say "FAIL package_deb: the container did not boot; its console follows"
  tail -n 40 "$WORK/console.log"
  exit 1
fi
loopback_multicast

prop() { inside systemctl show --property="$1" --value tolvanadvd.service; }

inside dpkg -i "$PKGDIR/$(basename "$deb")" >"$WORK/dpkg.log" 2>&1
check "dpkg installs the package with its dependencies met" test $? = 0
for f in /usr/sbin/tolvanadvd /usr/bin/bmrdsim /lib/systemd/system/tolvanadvd.service \
  /usr/share/man/man8/tolvanadvd.8.gz /usr/share/man/man1/bmrdsim.1.gz \
  /usr/share/doc/tolvanadvd/copyright; do
  check "the package installs $f" inside test -f "$f"
done
inside cat /lib/systemd/system/tolvanadvd.service >"$WORK/unit"
check "the packaged unit runs /usr/sbin/tolvanadvd" grep -qx 'ExecStart="/usr/sbin/tolvanadvd"' "$WORK/unit"
check "the packaged unit is the one the unit writer makes for that path" cmp -s "$UNIT" "$WORK/unit"
check "systemd loads the unit" test "$(prop LoadState)" = loaded

out=$(inside /usr/sbin/tolvanadvd -install)
check "-install says the packaged unit is installed already" test "$out" = \
  "$DISPLAY_NAME is already installed: the unit /lib/systemd/system/tolvanadvd.service comes with the package; left as it is."
check "-install wrote no unit of its own" inside test ! -e /etc/systemd/system/tolvanadvd.service

# The packaged bmrdsim stands in for the routing daemon.
printf '%s\n' 'SET NIC_IPADDR:127.0.0.1 ADTS:1' 'SRC 1 PSNM:"Package Test" RTPA:239.192.9.1' |
  inside tee /root/bmrd.script >/dev/null
inside systemd-run --quiet --unit=bmrdsim /usr/bin/bmrdsim /root/bmrd.script
check "systemctl start starts the service" inside systemctl start tolvanadvd.service
check "the service is active and reported Running" test "$(prop ActiveState)/$(prop StatusText)" = active/Running
routing_asked() { inside journalctl --no-pager -u bmrdsim | grep -qF 'request "IP\nSET\nSRC\n"'; }
ok=1
for _ in $(seq 1 50); do routing_asked && { ok=0; break; }; sleep 0.2; done
check "the daemon asks the packaged bmrdsim for the node's settings" test "$ok" = 0
out=$(inside /usr/sbin/tolvanadvd -stop)
check "-stop stops it through its unit" test "$(tail -n 1 <<<"$out")" = "$DISPLAY_NAME stopped."
check "the service ended cleanly" test "$(prop ActiveState)/$(prop Result)" = inactive/success

inside systemctl start tolvanadvd.service
inside dpkg -r tolvanadvd >>"$WORK/dpkg.log" 2>&1
check "dpkg removes the package" test $? = 0
check "the removal stopped the running service" test "$(prop ActiveState)" != active
check "the unit is gone with the package" inside test ! -e /lib/systemd/system/tolvanadvd.service

shutdown_container
if [ "$failures" -ne 0 ]; then
  say "FAIL package_deb: $failures checks failed; dpkg's output follows"
  cat "$WORK/dpkg.log"
  exit 1
fi
say "PASS package_deb"
