#!/usr/bin/env bash
# A small audio network on this machine: N nodes (3 by default), each in a
# network namespace of its own on one bridge (198.18.0.0/15), each with its own
# routing-daemon simulator (bmrdsim, sources with readable names), its own
# tolvanadvd, key store and system-log socket. It shows the nodes' views of the
# network converging to the full table, one node allocating a source of
# another, a renamed source reaching every node, an orderly stop, and ends
# with a one-line verdict.
#
#   ./demo.sh [--nodes N] [--verbose]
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
  echo "usage: $0 [--nodes N] [--verbose]   (N from 2 to 250, default 3)" >&2
  exit 64
}
NODES=3
VERBOSE=0
args=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --nodes) [ $# -ge 2 ] || usage; NODES=$2; shift 2 ;;
    --nodes=*) NODES=${1#--nodes=}; shift ;;
    --verbose | -v) VERBOSE=1; shift ;;
    -h | --help) usage ;;
    *) echo "demo: unknown argument $1" >&2; usage ;;
  esac
done
[[ $NODES =~ ^[0-9]+$ ]] && [ "$NODES" -ge 2 ] && [ "$NODES" -le 250 ] || usage
BUILD=$PWD/build-demo

# ---- outside the lab: packages, build, then into private namespaces ----
if [ -z "${LAB_PRIVATE:-}" ]; then
  scripts/deps.sh build tools lab || exit 1
  echo "demo: building the daemon and its tools in build-demo/ ..."
  mkdir -p "$BUILD"
  if ! { cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLVAN_TESTS=OFF -DTOLVAN_BENCH=OFF >"$BUILD/demo-build.log" 2>&1 &&
    cmake --build "$BUILD" -j"$(nproc)" >>"$BUILD/demo-build.log" 2>&1; }; then
    tail -n 30 "$BUILD/demo-build.log" >&2
    echo "demo: the build failed (log: $BUILD/demo-build.log)" >&2
    exit 1
  fi
  if ! lab_can_go_private; then
    echo "demo: cannot make private namespaces: $(lab_private_refusal)" >&2
    exit 1
  fi
  lab_private "$0" "${args[@]}"
fi

# ---- inside the lab ----
DAEMON=$BUILD/service/tolvanadvd
BMRDSIM=$BUILD/tools/bmrdsim
CTL=$BUILD/tools/tolvanctl
OWNER=0x00C0FFEE00000001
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
ns() { echo "node$1"; }
name() { printf 'node%02d' "$1"; }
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
start_daemon() {
  local i=$1
  lab_start "$(ns "$i")" "$(name "$i")" unshare --uts sh -c 'hostname "$0" && exec "$@"' \
    "$(name "$i")" "$DAEMON" -debug -dspy -dsac
  DAEMON_PID[$i]=$LAB_LAST_PID
}

step "Building a lab of $NODES nodes on one bridge (198.18.0.0/15)"
lab_ns_add bridge && lab_bridge bridge || exit 1
for i in $(seq 1 "$NODES"); do
  lab_ns_add "$(ns "$i")" && lab_link bridge "p$i" "$(ns "$i")" "$(addr "$i")/15" || exit 1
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
DAEMONS_T0=$(day_seconds)
for i in $(seq 1 "$NODES"); do start_daemon "$i"; done
DAEMONS_STARTED=$SECONDS
say "   $NODES namespaces node1..node$NODES, each: bmrdsim with 3 sources, tolvanadvd (own key store and syslog socket)"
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
    index($0, term) { cur = 1; delete names; next }
    cur && / register S[0-9][0-9][0-9] \[/ {
      n = $0; sub(/^[^"]*"/, "", n); sub(/"\r?$/, "", n); names[n] = 1; next
    }
    { cur = 0 }
    END { for (n in names) print n }' "$1"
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
show_view 1

step "Allocation: $(name 1) allocates source 2 of $(name 2) for owner $OWNER"
ip netns exec "$(ns 1)" timeout 10 "$BUILD/tools/allocreq" -s "$(addr 1)" "$(addr 2):4000" 2 \
  "$OWNER" "$OWNER" >"$LAB_WORK/alloc.log" 2>&1
result "allocation: $(name 2) acknowledged the request" $?
granted() { grep -qi " S002 allocated by ${OWNER#0x}" "$LAB_WORK/$(name 2).log"; }
lab_wait_for 5 granted
result "allocation: $(name 2) granted S002 to $OWNER" $?

RENAMED="N02 Grand"
step "Routing change: $(name 2)'s routing daemon renames \"$(source_name 2 2)\" to \"$RENAMED\""
write_script 2 "$RENAMED"
lab_stop "${SIM_PID[2]}"
start_sim 2
renamed_t0=$SECONDS
everyone_renamed() { read -r got when < <(complete_views "$RENAMED"); [ "$got" -ge "$NODES" ]; }
lab_wait_for 30 everyone_renamed
rc=$?
result "routing change: every other node shows \"$RENAMED\" (after $((SECONDS - renamed_t0)) s)" $rc

step "Orderly stop: Ctrl+C to every daemon"
pids=()
for i in $(seq 1 "$NODES"); do pids+=("${DAEMON_PID[$i]}"); done
lab_stop "${pids[@]}"
stopped=0
for i in $(seq 1 "$NODES"); do grep -q "ServiceStopEvent received" "$LAB_WORK/$(name "$i").log" && stopped=$((stopped + 1)); done
records=$(cat "$LAB_WORK"/node*.syslog.log | grep -o 'tolvanadvd\[[0-9]*\]' | wc -l)
say "   the daemons' own system-log sockets received $records records (never the machine's log)"
result "stop: $stopped of $NODES daemons stopped in order" "$([ "$stopped" = "$NODES" ] && echo 0 || echo 1)"

echo
if [ "$held" = "${#checks[@]}" ]; then
  say "verdict: PASS - $NODES nodes converged in $converged s, allocation seen, rename spread, orderly stop ($held/${#checks[@]} checks held, $((SECONDS - STARTED)) s)"
  exit 0
fi
say "verdict: FAIL - $((${#checks[@]} - held)) of ${#checks[@]} checks failed: $(printf '%s; ' "${checks[@]}" | grep -o '[^;]*FAILED' | paste -sd';')"
exit 1
