#!/usr/bin/env bash
# A small audio network on this machine: N nodes (3 by default), each in a
# network namespace of its own on one bridge (198.18.0.0/16), each with its own
# routing-daemon simulator (bmrdsim, sources with readable names), its own
# tolvanadvd, key store and system-log socket. Every node is multi-homed as an
# audio PC is: a management interface on a second bridge (198.19.0.0/16)
# holds its default route, and a capture there must see none of the audio
# network's packets. It shows the nodes' views of the
# network converging to the full table, one node allocating a source of
# another, a renamed source reaching every node, an orderly stop, and ends
# with a one-line verdict.
#
#   ./demo.sh [--nodes N] [--verbose] [--web[=PORT]] [--windows]
#
# --windows makes the last node a Windows PC: tolvanadvd.exe (the Windows
# build, in build-demo-win/) under Wine, with a Wine prefix and a wineserver
# of its own in its namespace, beside its Linux bmrdsim; node 1 then
# allocates a source of that node, and its registry mirror is shown.
# --web also serves the live web page of `tolvanctl serve --allow-alloc` from
# node 1 on this machine's 127.0.0.1:PORT (8080), through a socket, and keeps
# the lab running until Ctrl+C before the orderly stop.
#
# Installs the Debian packages it needs when run as root (scripts/deps.sh);
# builds only the daemon and its tools, in build-demo/. The lab runs inside
# private namespaces (user namespace too when not root): Ctrl+C or any end
# removes every namespace, the bridge, every process and every file it made.
set -uo pipefail
cd "$(dirname "$0")"
# shellcheck source=scripts/lab-lib.sh
. scripts/lab-lib.sh

usage() {
  echo "usage: $0 [--nodes N] [--verbose] [--web[=PORT]] [--windows]   (N from 2 to 250, default 3)" >&2
  exit 64
}
NODES=3
VERBOSE=0
WEB_PORT=""
WINDOWS=0
args=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --nodes) [ $# -ge 2 ] || usage; NODES=$2; shift 2 ;;
    --nodes=*) NODES=${1#--nodes=}; shift ;;
    --verbose | -v) VERBOSE=1; shift ;;
    --web) WEB_PORT=8080; shift ;;
    --web=*) WEB_PORT=${1#--web=}; shift ;;
    --windows) WINDOWS=1; shift ;;
    -h | --help) usage ;;
    *) echo "demo: unknown argument $1" >&2; usage ;;
  esac
done
[[ $NODES =~ ^[0-9]+$ ]] && [ "$NODES" -ge 2 ] && [ "$NODES" -le 250 ] || usage
[ -z "$WEB_PORT" ] || { [[ $WEB_PORT =~ ^[0-9]+$ ]] && [ "$WEB_PORT" -ge 1 ] && [ "$WEB_PORT" -le 65535 ]; } || usage
# TOLVAN_DEMO_BUILD and TOLVAN_DEMO_WIN_BUILD name builds made already (the
# system test's); the demo then builds nothing.
BUILD=${TOLVAN_DEMO_BUILD:-$PWD/build-demo}
BUILD_WIN=${TOLVAN_DEMO_WIN_BUILD:-$PWD/build-demo-win}

# --web, outside the lab: this machine's 127.0.0.1:PORT forwarded to a socket
# that node 1 serves the page on; the lab runs as a child, so the forwarder
# and its folder go when it ends.
demo_web_outside() {
  scripts/deps.sh lab || exit 1
  local dir rc
  dir=$(mktemp -d /tmp/tolvan-demo-web.XXXXXX) || exit 1
  socat "TCP-LISTEN:$WEB_PORT,bind=127.0.0.1,reuseaddr,fork" "UNIX-CONNECT:$dir/web.sock" \
    </dev/null 2>"$dir/socat.log" &
  local forwarder=$!
  sleep 0.3
  if ! kill -0 "$forwarder" 2>/dev/null; then
    echo "demo: cannot listen on 127.0.0.1:$WEB_PORT: $(head -n 1 "$dir/socat.log")" >&2
    rm -rf "$dir"
    exit 1
  fi
  trap 'true' INT  # Ctrl+C is the lab's to act on; this shell waits for it
  (DEMO_WEB_DIR=$dir lab_private "$0" "${args[@]}")
  rc=$?
  kill "$forwarder" 2>/dev/null
  wait "$forwarder" 2>/dev/null
  rm -rf "$dir"
  exit "$rc"
}

# ---- outside the lab: packages, build, then into private namespaces ----
# The Windows programs, cross-built with mingw-w64 (cmake/mingw-w64.cmake).
demo_build_windows() {
  local launcher=()
  command -v ccache >/dev/null &&
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  echo "demo: building tolvanadvd.exe and tolvanctl.exe in build-demo-win/ ..."
  mkdir -p "$BUILD_WIN"
  if ! { cmake -S . -B "$BUILD_WIN" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVAN_TESTS=OFF "${launcher[@]}" >"$BUILD_WIN/demo-build.log" 2>&1 &&
    cmake --build "$BUILD_WIN" -j"$(nproc)" --target tolvanadvd tolvanctl >>"$BUILD_WIN/demo-build.log" 2>&1; }; then
    tail -n 30 "$BUILD_WIN/demo-build.log" >&2
    echo "demo: the Windows build failed (log: $BUILD_WIN/demo-build.log)" >&2
    exit 1
  fi
}

if [ -z "${LAB_PRIVATE:-}" ]; then
  scripts/deps.sh build tools lab || exit 1
  if [ "$WINDOWS" = 1 ]; then
    scripts/deps.sh windows || exit 1
    [ -n "${TOLVAN_DEMO_WIN_BUILD:-}" ] || demo_build_windows
  fi
  if [ -z "${TOLVAN_DEMO_BUILD:-}" ]; then
    echo "demo: building the daemon and its tools in build-demo/ ..."
    mkdir -p "$BUILD"
    if ! { cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTOLVAN_TESTS=OFF -DTOLVAN_BENCH=OFF >"$BUILD/demo-build.log" 2>&1 &&
      cmake --build "$BUILD" -j"$(nproc)" >>"$BUILD/demo-build.log" 2>&1; }; then
      tail -n 30 "$BUILD/demo-build.log" >&2
      echo "demo: the build failed (log: $BUILD/demo-build.log)" >&2
      exit 1
    fi
  fi
  if ! lab_can_go_private; then
    echo "demo: cannot make private namespaces: $(lab_private_refusal)" >&2
    exit 1
  fi
  [ -z "$WEB_PORT" ] || demo_web_outside
  lab_private "$0" "${args[@]}"
fi

# ---- inside the lab ----
DAEMON=$BUILD/service/tolvanadvd
BMRDSIM=$BUILD/tools/bmrdsim
CTL=$BUILD/tools/tolvanctl
OWNER=0x00C0FFEE00000001
RENAMED="N02 Grand"
DAEMON_WIN=$BUILD_WIN/service/tolvanadvd.exe
CTL_WIN=$BUILD_WIN/tools/tolvanctl.exe
# The Windows node (0: none), and the node whose source 2 node 1 allocates.
WIN_NODE=0
[ "$WINDOWS" = 0 ] || WIN_NODE=$NODES
TARGET=2
[ "$WINDOWS" = 0 ] || TARGET=$WIN_NODE
STARTED=$SECONDS
VIEWER_PIDS=()
declare -A DAEMON_PID SIM_PID
checks=()
held=0

say() { printf '%s\n' "$*"; }
day_seconds() { date +%H:%M:%S.%N | awk -F: '{ printf "%.3f\n", $1 * 3600 + $2 * 60 + $3 }'; }
step() { printf '\n== %s\n' "$*"; }
result() {  # result WHAT OK(0/1)
  checks+=("$1 $([ "$2" = 0 ] && echo held || echo FAILED)")
  [ "$2" = 0 ] && held=$((held + 1))
  say "   $([ "$2" = 0 ] && echo "ok  " || echo "FAIL") $1"
}

finish() {
  local rc=$?
  trap '' INT TERM
  [ ${#VIEWER_PIDS[@]} -eq 0 ] || kill "${VIEWER_PIDS[@]}" 2>/dev/null
  lab_teardown
  exit "$rc"
}
trap finish EXIT
trap 'echo; say "demo: interrupted; tearing the lab down"; exit 130' INT TERM

lab_private_setup || exit 1
addr() { echo "198.18.0.$1"; }
mgmt_addr() { echo "198.19.0.$1"; }
MGMT_GATEWAY=198.19.255.254
ns() { echo "node$1"; }
name() { printf 'node%02d' "$1"; }
win_label() { [ "$1" != "$WIN_NODE" ] || echo " (Windows, under Wine)"; }
# The Windows node's registry mirror, one line a slot subkey:
# "NNNN SWID=<16 hex digits> Expire=<tick>", from reg export (UTF-16 text).
MIRROR_KEY='System\CurrentControlSet\Services\tolvanadvd\SourceAllocation'
win_mirror() {
  local file=$LAB_WINEPREFIX/drive_c/tolvan-mirror.reg
  rm -f "$file"
  ip netns exec "$(ns "$WIN_NODE")" "${LAB_WINE_RUN[@]}" reg export "HKLM\\$MIRROR_KEY" \
    'C:\tolvan-mirror.reg' /y </dev/null >/dev/null 2>&1 || return 1
  iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r' | awk '
    function flush() {
      if (slot != "") printf "%s SWID=%s Expire=%s\n", slot, swid, expire == "?" ? expire : sprintf("%.0f", expire)
    }
    /^\[/ { flush(); slot = $0; sub(/^.*\\/, "", slot); sub(/\]$/, "", slot)
             if (slot !~ /^[0-9][0-9][0-9][0-9]$/) slot = ""; swid = "?"; expire = "?"; next }
    /^"SWID"=hex\(b\):/ { n = split(substr($0, 15), b, ","); swid = ""
                            for (i = n; i >= 1; i--) swid = swid toupper(b[i]) }
    /^"Expire"=dword:/ { h = tolower(substr($0, 16)); expire = 0
                         for (i = 1; i <= length(h); i++) expire = expire * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1 }
    END { flush() }' | sort
}
win_mirror_slot() { win_mirror | awk -v s="$1" '$1 == s { $1 = ""; sub(/^ /, ""); print }'; }
# Three sources per node, named for what a stage box carries.
SOURCE_NAMES=("Vocal" "Piano" "Drums")
source_name() { printf 'N%02d %s' "$1" "${SOURCE_NAMES[$2 - 1]}"; }

# The routing script of node I: its interface, its advert slot (spread over
# the 10 s cycle) and its sources. RENAMED names the new name of source 2.
write_script() {  # write_script I [RENAMED]
  local i=$1 s
  {
    echo "SET NIC_IPADDR:$(addr "$i") ADTS:$((1 + (i - 1) * 1000 / NODES))"
    for s in 1 2 3; do
      local n
      n=$(source_name "$i" "$s")
      [ "$s" = 2 ] && [ -n "${2:-}" ] && n=$2
      echo "SRC $s PSNM:\"$n\" RTPA:239.192.$i.$s"
    done
  } >"$LAB_WORK/$(name "$i").script"
}

start_sim() {
  local i=$1
  lab_start "$(ns "$i")" "$(name "$i")-bmrdsim" "$BMRDSIM" "$LAB_WORK/$(name "$i").script"
  SIM_PID[$i]=$LAB_LAST_PID
}

# Each daemon runs with its own host name (its terminal name), so the views
# say node01, node02, ... rather than this machine's name.
# The Windows node's daemon runs in the console (-debug) under Wine.
start_daemon() {
  local i=$1 daemon=("$DAEMON")
  [ "$i" != "$WIN_NODE" ] || daemon=("${LAB_WINE_RUN[@]}" "$DAEMON_WIN")
  lab_start "$(ns "$i")" "$(name "$i")" unshare --uts sh -c 'hostname "$0" && exec "$@"' \
    "$(name "$i")" "${daemon[@]}" -debug -dspy -dsac
  DAEMON_PID[$i]=$LAB_LAST_PID
}

step "Building a lab of $NODES nodes: the audio bridge (198.18.0.0/16), the management bridge (198.19.0.0/16)"
lab_ns_add bridge && lab_bridge bridge && lab_bridge bridge br1 &&
  lab_do ip -n bridge addr add "$MGMT_GATEWAY/16" dev br1 || exit 1
for i in $(seq 1 "$NODES"); do
  lab_ns_add "$(ns "$i")" && lab_link bridge "p$i" "$(ns "$i")" "$(addr "$i")/16" || exit 1
  # Wine boots before the default route exists: its boot looks names up,
  # which would otherwise wait for a name server behind the management side.
  if [ "$i" = "$WIN_NODE" ]; then
    say "   $(name "$i") is a Windows PC: a Wine prefix and its wineserver in namespace $(ns "$i") ..."
    lab_wine "$(ns "$i")" "$(name "$i")" "$BUILD_WIN/wine-template" "$(name "$i")" || exit 1
  fi
  lab_mgmt bridge "mg$i" "$(ns "$i")" "$(mgmt_addr "$i")/16" "$MGMT_GATEWAY" || exit 1
  write_script "$i"
  lab_syslog_sink "$(name "$i")" || exit 1
  start_sim "$i"
done
# The daemon waits 7.5 s between tries for its routing daemon: start it once
# bmrdsim listens.
sims_listen() {
  local i
  for i in $(seq 1 "$NODES"); do grep -q "listening" "$LAB_WORK/$(name "$i")-bmrdsim.log" 2>/dev/null || return 1; done
}
lab_wait_for 10 sims_listen || { say "demo: bmrdsim did not start"; exit 1; }
# Everything UDP on the management bridge: the audio network's packets belong
# on the audio bridge, so this capture must stay empty.
lab_capture bridge br1 mgmt udp || exit 1
DAEMONS_T0=$(day_seconds)
# Every node's view of the network: tolvanctl browse, watching from the start
# (the Windows node's own tolvanctl.exe there, when it was built).
ctl_of() {  # ctl_of I: the tolvanctl command of node I
  CTL_OF=("$CTL")
  [ "$1" != "$WIN_NODE" ] || [ ! -f "$CTL_WIN" ] || CTL_OF=("${LAB_WINE_RUN[@]}" "$CTL_WIN")
}
if [ -x "$CTL" ]; then
  for i in $(seq 1 "$NODES"); do
    ctl_of "$i"
    lab_start "$(ns "$i")" "$(name "$i")-view" "${CTL_OF[@]}" browse --watch --parsable -i "$(addr "$i")"
  done
fi
for i in $(seq 1 "$NODES"); do start_daemon "$i"; done
# And one browse as a person would type it, shown once discovery is done.
if [ -x "$CTL" ]; then
  lab_start "$(ns 1)" "$(name 1)-browse" "$CTL" browse --timeout 12 -i "$(addr 1)"
  BROWSE_PID=$LAB_LAST_PID
fi
DAEMONS_STARTED=$SECONDS
if [ -n "${DEMO_WEB_DIR:-}" ]; then  # --web: node 1 serves the page, reached through the socket
  lab_start "$(ns 1)" web "$CTL" serve --allow-alloc --interface "$(addr 1)"
  lab_start "$(ns 1)" web-socket socat "UNIX-LISTEN:$DEMO_WEB_DIR/web.sock,fork" TCP:127.0.0.1:8080
  say "   the live web page: open http://127.0.0.1:$WEB_PORT/ (tolvanctl serve --allow-alloc on node 1)"
fi
say "   $NODES namespaces node1..node$NODES, each: eth0 on the audio bridge, mgmt0 on the management bridge with the default route, bmrdsim with 3 sources, tolvanadvd (own key store and syslog socket)"
[ "$WIN_NODE" = 0 ] ||
  say "   $(name "$WIN_NODE") is a Windows PC: tolvanadvd.exe -debug under Wine, with a Wine prefix and a wineserver of its own in $(ns "$WIN_NODE"), its allocation mirror in that prefix's registry"
if [ "$VERBOSE" = 1 ]; then
  for i in $(seq 1 "$NODES"); do
    tail -n +1 -F "$LAB_WORK/$(name "$i").log" 2>/dev/null | sed -u "s/^/  [$(name "$i")] /" &
    VIEWER_PIDS+=($!)
  done
fi

# ---- what the daemons' own terminal tables hold, from their debug lines ----
# One pass over node logs: for each log nodeNN.log, the terminals other than
# node NN itself whose last registration
# carries the three expected source names (N<hwid> Vocal/Piano/Drums, or
# RENAMED for node 2's second source), and the time of day (seconds) at which
# the last of them completed. Prints "LOG COUNT SECONDS" per log.
views() {  # views [RENAMED] LOG...
  local renamed=$1
  shift
  awk -v renamed="$renamed" '
    { sub(/\r$/, "") }  # the Windows daemon ends its lines in CR LF
    function secs(t,  p) { split(t, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
    function finish_term() {
      if (cur == "") return
      if (n == 3 && hw != self) { done[FILENAME, cur] = 1; when[FILENAME, cur] = t }
      else delete done[FILENAME, cur]
    }
    FNR == 1 {
      if (prev != "") report(prev)
      prev = FILENAME; cur = ""
      self = FILENAME; sub(/^.*node/, "", self); sub(/\.log$/, "", self); self += 0
    }
    / Register term / {
      finish_term()
      cur = $6; hw = substr($7, 2) + 0; n = 0; t = secs($2); delete have; next
    }
    cur != "" && / register S[0-9][0-9][0-9] \[/ {
      name = $0; sub(/^[^"]*"/, "", name); sub(/"\r?$/, "", name)
      want = sprintf("N%02d ", hw)
      ok = (name == want "Vocal" || name == want "Drums" || \
            (hw == 2 && renamed != "" ? name == renamed : name == want "Piano"))
      if (ok && !(name in have)) { have[name] = 1; n++; t = secs($2) }
      next
    }
    { finish_term(); cur = "" }
    function report(f,  k, c, last, parts) {
      if (cur != "") finish_term()
      c = 0; last = 0
      for (k in done) { split(k, parts, SUBSEP); if (parts[1] == f) { c++; if (when[k] > last) last = when[k] } }
      print f, c, last
    }
    END { if (prev != "") report(prev) }' "$@"
}
node_logs() { local i; for i in $(seq 1 "$NODES"); do echo "$LAB_WORK/$(name "$i").log"; done; }
# The nodes whose view is complete (all other nodes, with their names), and
# the latest completion time among them.
complete_views() {  # complete_views [RENAMED] -> "COUNT LAST_SECONDS"
  mapfile -t logs < <(node_logs)
  views "${1:-}" "${logs[@]}" | awk -v want=$((NODES - 1)) '
    $2 >= want { c++; if ($3 > last) last = $3 } END { printf "%d %.3f\n", c, last }'
}
registered_names() {  # registered_names LOG ADDRESS: the names of its last registration
  awk -v term="Register term $2 (" '
    { sub(/\r$/, "") }
    index($0, term) { cur = 1; delete names; next }
    cur && / register S[0-9][0-9][0-9] \[/ {
      n = $0; sub(/^[^"]*"/, "", n); sub(/"\r?$/, "", n); names[n] = 1; next
    }
    { cur = 0 }
    END { for (n in names) print n }' "$1"
}

# ---- every node's view: what its tolvanctl browse --watch has printed ----
# The parsable records (+ added, ~ changed, - gone) replayed per view; prints
# "LOG COMPLETE OWNER_SEEN RENAMED_SEEN": COMPLETE when every node is there
# with its three sources (node 2's second one under either name), OWNER_SEEN
# when source 2 of node TARGET shows OWNER, RENAMED_SEEN when node 2's
# carries RENAMED.
ctl_views() {  # ctl_views OWNER RENAMED LOG...
  local owner=$1 renamed=$2
  shift 2
  awk -F';' -v nodes="$NODES" -v owner="$owner" -v renamed="$renamed" -v target="$TARGET" '
    { sub(/\r$/, "") }
    function report(f,  k, n, c, parts, hw, want, o) {
      c = 0
      for (k in name) {
        split(k, parts, SUBSEP); hw = parts[1] + 0
        want = sprintf("N%02d ", hw)
        n = name[k]
        if (n == want "Vocal" || n == want "Piano" || n == want "Drums" || (hw == 2 && n == renamed)) c++
      }
      o = toupper(own[target, 2]); sub(/^0X/, "", o)
      print f, (c >= 3 * nodes ? 1 : 0), (o == toupper(owner) ? 1 : 0), (name[2, 2] == renamed ? 1 : 0)
    }
    FNR == 1 { if (prev != "") report(prev); prev = FILENAME; delete name; delete own }
    $2 == "node" && $1 == "-" { for (k in name) { split(k, p, SUBSEP); if (p[1] == $4) { delete name[k]; delete own[k] } } }
    $2 == "source" && $1 == "-" { delete name[$4, $5]; delete own[$4, $5] }
    $2 == "source" && $1 != "-" { name[$4, $5] = $7; own[$4, $5] = $13 }
    END { if (prev != "") report(prev) }' "$@"
}
view_logs() { local i; for i in $(seq 1 "$NODES"); do echo "$LAB_WORK/$(name "$i")-view.log"; done; }
views_with() {  # views_with COLUMN: how many views have that column at 1
  local logs
  mapfile -t logs < <(view_logs)
  ctl_views "${OWNER#0x}" "${RENAMED:-}" "${logs[@]}" | awk -v c="$1" '$c == 1 { n++ } END { print n + 0 }'
}

step "Discovery: every node learns every other node and its sources"
deadline=$((SECONDS + 30 + 2 * NODES))
last=""
while :; do
  read -r got when < <(complete_views)
  [ "$got" != "$last" ] && say "   $((SECONDS - DAEMONS_STARTED)) s: $got of $NODES nodes see all the others with their sources"
  last=$got
  [ "$got" -ge "$NODES" ] || [ "$SECONDS" -ge "$deadline" ] && break
  sleep 1
done
converged=$(awk -v a="$DAEMONS_T0" -v b="$when" 'BEGIN { d = b - a; if (d < 0) d += 86400; printf "%.1f", d }')
result "discovery: all $NODES daemons hold all $((NODES - 1)) others with 3 sources each (in $converged s)" \
  "$([ "$got" -ge "$NODES" ] && echo 0 || echo 1)"
if [ -x "$CTL" ]; then
  views_complete() { [ "$(views_with 2)" -ge "$NODES" ]; }
  lab_wait_for 20 views_complete
  result "discovery: every node's tolvanctl browse shows all $NODES nodes with their sources" $?
fi
mem_kb=0
for i in $(seq 1 "$NODES"); do
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/${DAEMON_PID[$i]}/status" 2>/dev/null || echo 0)
  mem_kb=$((mem_kb + ${rss:-0}))
done
say "   daemon memory: $((mem_kb / NODES)) KiB resident on average, $((mem_kb / 1024)) MiB for all $NODES"

# ---- one node's view as a table ----
show_view() {  # show_view I: node I's table of the others, from its daemon
  local i=$1 j s
  say "   node $(name "$i")'s view of the network:"
  printf '     %-13s %-5s %s\n' "node" "hwid" "sources"
  for j in $(seq 1 "$NODES"); do
    [ "$j" = "$i" ] && continue
    printf '     %-13s %-5s %s\n' "$(addr "$j")" "$j" \
      "$(registered_names "$LAB_WORK/$(name "$i").log" "$(addr "$j")" | sort | paste -sd, | sed 's/,/, /g')"
  done | head -n 12
  [ "$NODES" -le 13 ] || say "     ... and $((NODES - 13)) more"
}
if [ -x "$CTL" ]; then
  say "   $(name 1)\$ tolvanctl browse --timeout 12"
  wait "$BROWSE_PID"
  head -n 26 "$LAB_WORK/$(name 1)-browse.log" | sed 's/^/   /'
  lines=$(wc -l <"$LAB_WORK/$(name 1)-browse.log")
  [ "$lines" -le 26 ] || say "   ... $((lines - 26)) more lines"
else
  show_view 1
fi

step "Allocation: $(name 1) allocates source 2 of $(name "$TARGET")$(win_label "$TARGET") for owner $OWNER"
say "   \$ tolvanctl alloc $(addr "$TARGET") 2 --owner $OWNER"
ip netns exec "$(ns 1)" "$CTL" alloc "$(addr "$TARGET")" 2 --owner "$OWNER" 2>&1 | sed 's/^/   /'
result "allocation: $(name "$TARGET") granted its source 2 to $OWNER" "${PIPESTATUS[0]}"
owner_seen() { [ "$(views_with 3)" -ge "$NODES" ]; }
lab_wait_for 15 owner_seen
result "allocation: every node's tolvanctl browse shows source 2 of $(name "$TARGET") held by $OWNER" $?
say "   $(name "$NODES")'s view of it: $(awk -F';' -v t="$TARGET" '$2 == "source" && $4 == t && $5 == 2 {
  r = "S002 \"" $7 "\" on " $3 ", owner " ($13 == "" ? "unknown" : $13) } END { print r }' \
  "$LAB_WORK/$(name "$NODES")-view.log")"

if [ "$WIN_NODE" != 0 ]; then
  say "   $(name "$WIN_NODE")'s registry mirror (reg export 'HKLM\\$MIRROR_KEY'):"
  # Each look is a Wine program of its own (about a second): a few, 1 s apart.
  rc=1
  for try in 1 2 3 4 5; do
    win_mirror_slot 0001 | grep -qx "SWID=${OWNER#0x} .*" && { rc=0; break; }
    sleep 1
  done
  win_mirror | sed 's/^/     /'
  if [ -f "$CTL_WIN" ]; then
    say "   $(name "$WIN_NODE")> tolvanctl.exe allocations"
    ip netns exec "$(ns "$WIN_NODE")" "${LAB_WINE_RUN[@]}" "$CTL_WIN" allocations </dev/null 2>&1 |
      tr -d '\r' | sed 's/^/     /'
  fi
  result "allocation: $(name "$WIN_NODE")'s registry mirror holds S002 (subkey 0001) for $OWNER" $rc
fi

step "Routing change: $(name 2)'s routing daemon renames \"$(source_name 2 2)\" to \"$RENAMED\""
write_script 2 "$RENAMED"
lab_stop "${SIM_PID[2]}"
start_sim 2
renamed_t0=$SECONDS
everyone_renamed() { read -r got when < <(complete_views "$RENAMED"); [ "$got" -ge "$NODES" ]; }
lab_wait_for 30 everyone_renamed
rc=$?
result "routing change: every other daemon holds \"$RENAMED\" (after $((SECONDS - renamed_t0)) s)" $rc
if [ -x "$CTL" ]; then
  renamed_seen() { [ "$(views_with 4)" -ge "$NODES" ]; }
  lab_wait_for 15 renamed_seen
  result "routing change: every node's tolvanctl browse shows \"$RENAMED\"" $?
fi

if [ -n "${DEMO_WEB_DIR:-}" ]; then
  step "The lab keeps running: open http://127.0.0.1:$WEB_PORT/ and press Ctrl+C to stop it"
  web_done=0
  trap 'web_done=1' INT
  while [ "$web_done" = 0 ]; do sleep 0.5; done
  trap 'echo; say "demo: interrupted; tearing the lab down"; exit 130' INT
  echo
fi

step "Orderly stop: Ctrl+C to every daemon"
pids=()
for i in $(seq 1 "$NODES"); do pids+=("${DAEMON_PID[$i]}"); done
lab_stop "${pids[@]}"
stopped=0
for i in $(seq 1 "$NODES"); do grep -q "ServiceStopEvent received" "$LAB_WORK/$(name "$i").log" && stopped=$((stopped + 1)); done
records=$(cat "$LAB_WORK"/node*.syslog.log | grep -o 'tolvanadvd\[[0-9]*\]' | wc -l)
say "   the daemons' own system-log sockets received $records records (never the machine's log)"
result "stop: $stopped of $NODES daemons stopped in order" "$([ "$stopped" = "$NODES" ] && echo 0 || echo 1)"
if [ "$WIN_NODE" != 0 ]; then
  # Wine hands Ctrl+C to the console handler, which sets the stop event.
  win_log=$LAB_WORK/$(name "$WIN_NODE").log
  grep -q "^Stopping Tolvan Brightmesh Advertisement Daemon\.\r\?$" "$win_log" &&
    grep -q "ServiceStopEvent received" "$win_log"
  result "stop: $(name "$WIN_NODE") (Windows) took Ctrl+C in its console handler and stopped in order" $?
fi

step "Interfaces: what the capture on the management bridge holds"
astray=$(lab_captured mgmt | wc -l)
[ "$astray" = 0 ] || lab_captured mgmt | head -n 5 | sed 's/^/   /'
result "interfaces: every packet of the audio network left the audio interface ($astray UDP packets on the management bridge)" \
  "$([ "$astray" = 0 ] && echo 0 || echo 1)"

win_verdict() { [ "$WIN_NODE" = 0 ] || echo " ($(name "$WIN_NODE") is tolvanadvd.exe under Wine)"; }
echo
if [ "$held" = "${#checks[@]}" ]; then
  say "verdict: PASS - $NODES nodes$(win_verdict) converged in $converged s, allocation seen, rename spread, orderly stop, every packet of the audio network left the audio interface ($held/${#checks[@]} checks held, $((SECONDS - STARTED)) s)"
  exit 0
fi
say "verdict: FAIL$(win_verdict) - $((${#checks[@]} - held)) of ${#checks[@]} checks failed: $(printf '%s; ' "${checks[@]}" | grep -o '[^;]*FAILED' | paste -sd';')"
exit 1
