# Shell library of the container system tests: a minimal Debian tree built
# once with debootstrap (cached outside the repository, keyed by its recipe)
# and booted with systemd-nspawn, never the machine's own root file system.
# Sourced by tests/system/*.sh; every test boots the same cached tree. The caller defines say() and sets WORK (a
# folder of its own, removed by container_cleanup).
#
#   prepare_tree                 builds (or reuses) the tree; prints its path
#   boot TREE NSPAWN_OPTION...   boots it (--volatile=overlay: no run changes
#                                it) and waits until its boot has finished;
#                                sets NSPAWN (the nspawn process) and INIT
#   cgroup_dirs                  the cgroup folders there are now
#   inside COMMAND...            runs COMMAND in the container, clean environment
#   loopback_multicast           loopback up with the multicast range routed
#   shutdown_container           powers it off (then signals, then kills)
#   container_cleanup            shuts it down and removes the empty cgroups
#                                that nspawn leaves without a systemd outside
#                                (record them first with cgroup_dirs)

CACHE_ROOT=${TOLVAN_SYSTEST_CACHE:-/var/cache/tolvanadvd-systest}
SUITE=bookworm
# libsodium23 and liburing2: the daemon's shared libraries beyond the C and
# C++ runtimes; libcpp-httplib0.11: tolvanctl's web server (serve), which the
# package's tools need to install.
PACKAGES=systemd,systemd-sysv,dbus,libsodium23,liburing2,libcpp-httplib0.11
RECIPE_VERSION=1
NSPAWN=""
INIT=""

# The Debian mirror that apt on this machine already uses.
apt_mirror() {
  local m=""
  if compgen -G '/etc/apt/sources.list.d/*.sources' >/dev/null; then
    m=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/*.sources)
  fi
  if [ -z "$m" ] && [ -r /etc/apt/sources.list ]; then
    m=$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
  fi
  printf '%s' "$m"
}

# Builds the tree once per recipe; prints its path.
prepare_tree() {
  local mirror recipe key dir
  mirror=$(apt_mirror)
  if [ -z "$mirror" ]; then
    say "no Debian mirror in this machine's apt sources, so no tree can be built" >&2
    return 1
  fi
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

boot() {  # boot TREE NSPAWN_OPTION...
  local tree=$1
  shift
  systemd-nspawn -D "$tree" --private-network --register=no --keep-unit --link-journal=no \
    --console=read-only --volatile=overlay "$@" -b \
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

# The daemon's multicast needs the loopback route the tests use everywhere.
loopback_multicast() {
  nsenter --target "$INIT" --net -- ip link set lo up &&
    nsenter --target "$INIT" --net -- ip link set lo multicast on &&
    nsenter --target "$INIT" --net -- ip route add 224.0.0.0/4 dev lo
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

container_cleanup() {
  shutdown_container
  # nspawn without a systemd on the machine leaves empty cgroups behind.
  comm -13 "$WORK/cgroups.before" <(cgroup_dirs) | sort -r | while read -r dir; do
    rmdir "$dir" 2>/dev/null
  done
  rm -rf "$WORK"
}

