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
# Windows programs run under Wine, which makes every socket in the network
# namespace of its wineserver: one prefix and one server per namespace.
#   lab_wine NS NAME TEMPLATE    a Wine prefix for NS, hard-linked from
#                                TEMPLATE (made there with wineboot -i on
#                                first use; small files copied, as Wine
#                                rewrites them in place), its wineserver
#                                started inside NS first, then booted; the
#                                prefix's path in LAB_WINEPREFIX, the output
#                                of Wine's own services in
#                                $LAB_WORK/NAME.services.log
#   lab_wine_env PREFIX          LAB_WINE_ENV: the command prefix (env ...)
#                                that runs Wine with that prefix, as in
#                                ip netns exec NS "${LAB_WINE_ENV[@]}" "$LAB_WINE" PROG
#                                (LAB_WINEDEBUG: Wine's debug channels, -all)
#   LAB_WINE                     the Wine loader (wine64)
#
# A failing set-up command is named on standard error ("lab: COMMAND failed")
# and kept in LAB_FAILED, so that callers can say which command it was.

LAB_NAMESPACES=()
LAB_PIDS=()
LAB_FAILED=""
LAB_WORK=${LAB_WORK:-}
LAB_LAST_PID=""
LAB_WINE_PREFIXES=()
LAB_WINE=${LAB_WINE:-/usr/lib/wine/wine64}
LAB_WINESERVER=${LAB_WINESERVER:-/usr/lib/wine/wineserver}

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

# ---- Wine ----

lab_wine_env() {
  LAB_WINE_ENV=(env -u DISPLAY "WINEPREFIX=$1" "WINEDEBUG=${LAB_WINEDEBUG:--all}"
    WINEDLLOVERRIDES=mscoree,mshtml=)
}

# The template prefix, made once (about 10 s) by a server of its own in the
# caller's namespace; two labs making it at once keep the first one's.
lab_wine_template() {
  local template=$1 fresh
  [ -f "$template/system.reg" ] && return 0
  mkdir -p "$(dirname "$template")" &&
    fresh=$(mktemp -d "$template.new.XXXXXX") || return 1
  lab_wine_env "$fresh"
  if ! "${LAB_WINE_ENV[@]}" "$LAB_WINE" wineboot -i </dev/null >"$fresh.log" 2>&1; then
    LAB_FAILED="wineboot -i"
    echo "lab: wineboot -i failed: $(tail -n 3 "$fresh.log")" >&2
  fi
  env WINEPREFIX="$fresh" "$LAB_WINESERVER" -k 2>/dev/null
  env WINEPREFIX="$fresh" "$LAB_WINESERVER" -w 2>/dev/null
  lab_wine_server_dir_remove "$fresh"
  rm -f "$fresh.log"
  if [ -f "$fresh/system.reg" ] && mv -T "$fresh" "$template" 2>/dev/null; then return 0; fi
  rm -rf "$fresh"
  [ -f "$template/system.reg" ]
}

# The folder /tmp/wine-*/server-DEV-INODE that the server of PREFIX used.
lab_wine_server_dir_remove() {
  local id dir
  local dev ino
  dev=$(stat -c %D "$1" 2>/dev/null) && ino=$(stat -c %i "$1") || return 0
  id=server-$dev-$(printf '%x' "$ino")
  for dir in /tmp/wine-*/"$id"; do
    [ -d "$dir" ] || continue
    rm -rf "$dir"
    rmdir "$(dirname "$dir")" 2>/dev/null
  done
}

lab_wine() {
  local ns=$1 name=$2 template=$3 prefix
  lab_wine_template "$template" || return 1
  prefix=$(mktemp -d "$(dirname "$template")/wine-lab-$name.XXXXXX") || return 1
  LAB_WINE_PREFIXES+=("$prefix")
  LAB_WINEPREFIX=$prefix
  # Hard links for the tree; real copies of whatever Wine may rewrite in
  # place (the registry files above all), so the template stays as it is.
  lab_do cp -al "$template/." "$prefix/" || return 1
  find "$prefix" -type f \( -name '*.reg' -o \( -size -64k ! -iname '*.dll' ! -iname '*.exe' \) \) \
    -exec sh -c 'for f; do cp -p "$f" "$f.copy" && mv -f "$f.copy" "$f"; done' sh {} + || return 1
  lab_wine_env "$prefix"
  ip netns exec "$ns" "${LAB_WINE_ENV[@]}" "$LAB_WINESERVER" -p \
    </dev/null >/dev/null 2>&1 || { LAB_FAILED="wineserver -p in $ns"; return 1; }
  ip netns exec "$ns" "${LAB_WINE_ENV[@]}" "$LAB_WINE" wineboot \
    </dev/null >"$LAB_WORK/$name.services.log" 2>&1 || {
    LAB_FAILED="wineboot in $ns"
    echo "lab: wineboot in $ns failed: $(tail -n 3 "$LAB_WORK/$name.services.log")" >&2
    return 1
  }
}

lab_wine_end() {
  local prefix
  for prefix in "${LAB_WINE_PREFIXES[@]}"; do
    env WINEPREFIX="$prefix" "$LAB_WINESERVER" -k 2>/dev/null
    env WINEPREFIX="$prefix" timeout 10 "$LAB_WINESERVER" -w 2>/dev/null
    lab_wine_server_dir_remove "$prefix"
    rm -rf "$prefix"
  done
  LAB_WINE_PREFIXES=()
}
