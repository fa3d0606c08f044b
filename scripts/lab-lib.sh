# Shell library for private network labs: network namespaces joined by one
# Linux bridge, programs started inside them with their own key store and
# system-log socket, and a teardown that leaves nothing behind. Sourced by
# demo.sh and the system tests in tests/system/.
#
#   lab_private SCRIPT ARGS...   re-runs SCRIPT inside private user (unless
#                                root), mount, PID and network namespaces,
#                                with a tmpfs on /run and on the work folder:
#                                when it ends, everything made inside is gone
#   lab_can_go_private           true when lab_private can work here
#   lab_ns_add NAME              a network namespace with loopback up
#   lab_bridge NS [BRIDGE]       the bridge BRIDGE (br0 by default) in NS
#                                (no IGMP snooping)
#   lab_link BRIDGE_NS PORT NS ADDRESS/PREFIX
#                                a veth from br0 to NS's eth0 with that
#                                address and the multicast range routed to it
#   lab_mgmt BRIDGE_NS PORT NS ADDRESS/PREFIX GATEWAY
#                                makes NS multi-homed as an audio PC is: a veth
#                                from br1 to NS's mgmt0 with that address and
#                                the default route via GATEWAY, and no route
#                                for the multicast range (after lab_link)
#   lab_capture NS IFACE NAME FILTER...
#                                tcpdump on IFACE in NS into $LAB_WORK/NAME.pcap
#                                (FILTER: a tcpdump filter); returns once it
#                                captures; lab_captured NAME counts its packets
#   lab_start NS NAME COMMAND... runs COMMAND in NS in the background, its
#                                output line-buffered in $LAB_WORK/NAME.log,
#                                with TOLVAN_KEYSTORE_ROOT=$LAB_WORK/NAME.keys
#                                and TOLVAN_SYSLOG_SOCKET=$LAB_WORK/NAME.syslog;
#                                its process id in LAB_LAST_PID
#   lab_syslog_sink NAME         a system-log socket $LAB_WORK/NAME.syslog
#                                (socat) that appends what it receives to
#                                $LAB_WORK/NAME.syslog.log
#   lab_stop PID...              Ctrl+C (SIGINT) to each, then SIGTERM, then
#                                SIGKILL, 2 s apart, until all have ended
#   lab_wait_for SECONDS COMMAND...  polls COMMAND every 0.1 s until it succeeds
#   lab_teardown                 stops every process started, deletes every
#                                namespace made and the work folder (copied
#                                to $LAB_KEEP first when that is set), ends
#                                every wineserver and deletes its prefix
#
# Windows programs run under Wine (scripts/wine-lib.sh), which makes every
# socket in the network namespace of its wineserver:
#   lab_wine NS NAME TEMPLATE [HOST]
#                                a Wine prefix for NS copied from the template
#                                prefix TEMPLATE (made on first use), its
#                                wineserver started inside NS, then booted
#                                (with the host name HOST, which Wine takes
#                                for the computer's name at its boot);
#                                LAB_WINEPREFIX is its path, LAB_WINE_RUN the
#                                command that runs a Windows program in it
#                                (ip netns exec NS "${LAB_WINE_RUN[@]}" PROG),
#                                and LAB_WINEPREFIX/services.log what Wine's
#                                own services print
#
# A failing set-up command is named on standard error ("lab: COMMAND failed")
# and kept in LAB_FAILED, so that callers can say which command it was.

LAB_NAMESPACES=()
LAB_PIDS=()
LAB_FAILED=""
LAB_WORK=${LAB_WORK:-}
LAB_LAST_PID=""

# Runs one set-up command; names it when it fails.
lab_do() {
  local err
  if ! err=$("$@" 2>&1); then
    LAB_FAILED="$*"
    printf 'lab: %s failed: %s\n' "$*" "${err:-no message}" >&2
    return 1
  fi
}

lab_can_go_private() {
  command -v unshare >/dev/null || return 1
  if [ "$(id -u)" = 0 ]; then
    unshare --mount --pid --fork --net true 2>/dev/null
  else
    unshare --user --map-root-user --mount --pid --fork --net true 2>/dev/null
  fi
}

# Why lab_private cannot work here, in one line.
lab_private_refusal() {
  if ! command -v unshare >/dev/null; then
    echo "unshare is missing (Debian package util-linux)"
  elif [ "$(id -u)" != 0 ]; then
    local max
    max=$(cat /proc/sys/user/max_user_namespaces 2>/dev/null || echo "?")
    echo "this kernel refuses unprivileged user namespaces (user.max_user_namespaces=$max," \
      "kernel.unprivileged_userns_clone=$(cat /proc/sys/kernel/unprivileged_userns_clone 2>/dev/null || echo "?")): run as root"
  else
    echo "unshare --mount --pid --net failed (a container without these rights?)"
  fi
}

# The inner run sees LAB_PRIVATE=1. Its /run is a fresh tmpfs (for ip netns),
# and LAB_WORK a tmpfs too, so no file outlives the run.
lab_private() {
  local script=$1
  shift
  local user=()
  [ "$(id -u)" = 0 ] || user=(--user --map-root-user)
  LAB_PRIVATE=1 exec unshare "${user[@]}" --mount --propagation private --pid --fork \
    --mount-proc --net -- bash "$script" "$@"
}

# Inside lab_private: prepares /run and the work folder.
lab_private_setup() {
  lab_do mount -t tmpfs -o mode=755 lab-run /run || return 1
  mkdir -p /run/netns
  LAB_WORK=/run/lab
  mkdir -p "$LAB_WORK"
  ip link set lo up
}

lab_ns_add() {
  lab_do ip netns add "$1" || return 1
  LAB_NAMESPACES+=("$1")
  lab_do ip -n "$1" link set lo up
}

lab_bridge() {
  local bridge=${2:-br0}
  # No IGMP snooping: the group is flooded to every port, whoever reported.
  lab_do ip -n "$1" link add "$bridge" type bridge mcast_snooping 0 &&
    lab_do ip -n "$1" link set "$bridge" up
}

# The veth is made inside the bridge namespace with its peer moved straight
# into the node namespace, so nothing appears outside the lab.
lab_link() {
  local brns=$1 port=$2 ns=$3 address=$4
  lab_do ip -n "$brns" link add "$port" type veth peer name eth0 netns "$ns" &&
    lab_do ip -n "$brns" link set "$port" master br0 up &&
    lab_do ip -n "$ns" addr add "$address" dev eth0 &&
    lab_do ip -n "$ns" link set eth0 up &&
    lab_do ip -n "$ns" link set lo multicast on &&
    lab_do ip -n "$ns" route add 224.0.0.0/4 dev eth0
}

# The management side of a node: its own bridge br1, the default route there,
# and the multicast range no longer routed to the audio interface, so that a
# multicast sent without naming its interface takes the default route.
lab_mgmt() {
  local brns=$1 port=$2 ns=$3 address=$4 gateway=$5
  lab_do ip -n "$brns" link add "$port" type veth peer name mgmt0 netns "$ns" &&
    lab_do ip -n "$brns" link set "$port" master br1 up &&
    lab_do ip -n "$ns" addr add "$address" dev mgmt0 &&
    lab_do ip -n "$ns" link set mgmt0 up &&
    lab_do ip -n "$ns" route add default via "$gateway" dev mgmt0 &&
    { ip -n "$ns" route del 224.0.0.0/4 2>/dev/null || true; }
}

lab_capture() {
  local ns=$1 iface=$2 name=$3
  shift 3
  command -v tcpdump >/dev/null || {
    LAB_FAILED="tcpdump"
    echo "lab: tcpdump is missing (Debian package tcpdump)" >&2
    return 1
  }
  ip netns exec "$ns" tcpdump -Z root -i "$iface" -n -U -w "$LAB_WORK/$name.pcap" "$@" \
    </dev/null 2>"$LAB_WORK/$name.capture.log" &
  LAB_LAST_PID=$!
  LAB_PIDS+=("$LAB_LAST_PID")
  lab_wait_for 10 grep -q "listening on" "$LAB_WORK/$name.capture.log" || {
    LAB_FAILED="tcpdump -i $iface"
    echo "lab: tcpdump on $iface did not start: $(cat "$LAB_WORK/$name.capture.log")" >&2
    return 1
  }
}

# The packets of capture NAME so far, one line each (tcpdump's summary).
lab_captured() {
  tcpdump -n -r "$LAB_WORK/$1.pcap" 2>/dev/null
}

lab_start() {
  local ns=$1 name=$2
  shift 2
  mkdir -p "$LAB_WORK/$name.keys"
  ip netns exec "$ns" env TOLVAN_KEYSTORE_ROOT="$LAB_WORK/$name.keys" \
    TOLVAN_SYSLOG_SOCKET="$LAB_WORK/$name.syslog" stdbuf -oL -eL "$@" \
    </dev/null >>"$LAB_WORK/$name.log" 2>&1 &
  LAB_LAST_PID=$!
  LAB_PIDS+=("$LAB_LAST_PID")
}

lab_syslog_sink() {
  local sock=$LAB_WORK/$1.syslog
  : >"$sock.log"
  socat -u "UNIX-RECV:$sock" "OPEN:$sock.log,append" </dev/null 2>>"$sock.log" &
  LAB_LAST_PID=$!
  LAB_PIDS+=("$LAB_LAST_PID")
  local i
  for i in $(seq 1 50); do [ -S "$sock" ] && return 0; sleep 0.02; done
  LAB_FAILED="socat UNIX-RECV:$sock"
  echo "lab: socat UNIX-RECV:$sock did not start" >&2
  return 1
}

lab_stop() {
  local pid sig
  # Ctrl+C first (the daemons stop in order on it); background programs of a
  # script ignore it, so then SIGTERM, and at last SIGKILL.
  for sig in INT TERM KILL; do
    for pid in "$@"; do kill -"$sig" "$pid" 2>/dev/null; done
    lab_wait_for 2 lab_all_gone "$@" && break
  done
  for pid in "$@"; do wait "$pid" 2>/dev/null; done
  return 0
}

lab_all_gone() {
  local pid
  for pid in "$@"; do kill -0 "$pid" 2>/dev/null && return 1; done
  return 0
}

lab_wait_for() {
  local tries=$(($1 * 10))
  shift
  until "$@"; do
    [ "$tries" -gt 0 ] || return 1
    tries=$((tries - 1))
    sleep 0.1
  done
}

lab_teardown() {
  [ ${#LAB_PIDS[@]} -eq 0 ] || lab_stop "${LAB_PIDS[@]}"
  LAB_PIDS=()
  lab_wine_end
  local ns
  for ns in "${LAB_NAMESPACES[@]}"; do ip netns del "$ns" 2>/dev/null; done
  LAB_NAMESPACES=()
  if [ -n "$LAB_WORK" ] && [ -d "$LAB_WORK" ]; then
    if [ -n "${LAB_KEEP:-}" ]; then
      mkdir -p "$LAB_KEEP" && cp -r "$LAB_WORK"/. "$LAB_KEEP"/ 2>/dev/null
      echo "lab files kept in $LAB_KEEP" >&2
    fi
    rm -rf "$LAB_WORK"
  fi
}

# ---- Windows programs: Wine, one prefix and one server per namespace ----

# shellcheck source=scripts/wine-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/wine-lib.sh"
LAB_WINE_DIRS=()

lab_wine() {
  local ns=$1 name=$2 template=$3 host=${4:-} dir
  local launcher=(ip netns exec "$ns")
  [ -z "$host" ] || launcher+=(unshare --uts sh -c 'hostname "$0" && exec "$@"' "$host")
  wine_template "$template" >/dev/null || { LAB_FAILED="wineboot -i of $template"; return 1; }
  # Beside the template, so that the copy can be hard links.
  dir=$(mktemp -d "$(dirname "$template")/wine-lab.XXXXXX") || return 1
  LAB_WINE_DIRS+=("$dir")
  LAB_WINEPREFIX=$dir/$name
  wine_prefix_up "$LAB_WINEPREFIX" "$template" "${launcher[@]}" || {
    LAB_FAILED="wineserver and wineboot in $ns"
    echo "lab: Wine did not start in $ns: $(tail -n 3 "$LAB_WINEPREFIX/services.log" 2>/dev/null)" >&2
    return 1
  }
  LAB_WINE_RUN=(env "WINEPREFIX=$LAB_WINEPREFIX" "$WINE64")
}

lab_wine_end() {
  wine_teardown
  [ ${#LAB_WINE_DIRS[@]} -eq 0 ] || rm -rf "${LAB_WINE_DIRS[@]}"
  LAB_WINE_DIRS=()
}
