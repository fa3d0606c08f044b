#!/usr/bin/env bash
# tolvanctl on an audio network with hostile traffic and on a two-interface
# machine: private namespaces n1-n3 run tolvanadvd in test mode on one bridge
# (198.18.0.1-3), w watches (198.18.0.9, with an interface without ARP that sinks
# 198.19.0.0/16, where the spoofed terminals claim to be, so its requests can
# be counted), s sends spoofed adverts (198.18.0.7), m has its default route
# on a management network and the audio network on a second interface without
# a multicast route, and e has the management network only. The test checks
#   - a one-shot browse ends once it has heard one whole advert cycle with
#     every terminal complete (well before its 16 s), shows every source free
#     rather than unknown, and exits 130 on Ctrl+C;
#   - the watch stream gives each node's name and completeness;
#   - 10,000 spoofed short adverts make the watcher send at most its cap of
#     requests a second; adverts naming a group, broadcast, zero or reserved
#     address are neither listed nor asked; the bound on terminals is said once;
#   - and it measures the watcher's memory under 10,000 spoofed terminals of
#     240 sources (a figure, not a check: the bound itself is checked above);
#   - dump --port 4000 beside a daemon hears an allocation request while the
#     daemon still grants it;
#   - on m, browse hears the nodes without --interface and names the
#     interfaces; on e, it says it heard nothing, names --interface, exits 2.
# It prints the figures it measured (browse time, requests a second, memory).
#
# Usage: tolvanctl_hostile.sh BUILD_DIR    prints PASS/FAIL/SKIP lines
# TOLVANCTL=PATH runs another tolvanctl binary (to measure an older one).
# Runs inside private namespaces of its own (scripts/lab-lib.sh); exit 77: skipped.
set -uo pipefail

say() { printf '%s\n' "$*"; }
skip() { say "SKIP tolvanctl_hostile: $*"; exit 77; }

HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lab-lib.sh
. "$HERE/../../scripts/lab-lib.sh"

BUILD=${1:-}
[ -n "$BUILD" ] || { say "usage: $0 BUILD_DIR" >&2; exit 2; }
for tool in ip stdbuf timeout unshare jq; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/deps.sh lab test)"
done
BUILD=$(cd "$BUILD" && pwd) || exit 1
DAEMON=$BUILD/service/tolvanadvd
CTL=${TOLVANCTL:-$BUILD/tools/tolvanctl}
SPOOF=$BUILD/tests/spoof_adverts
# lab_start line-buffers through stdbuf's preloaded library, which a
# sanitizer build would otherwise refuse to run after.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
for prog in "$DAEMON" "$CTL" "$SPOOF"; do
  [ -x "$prog" ] || { say "FAIL tolvanctl_hostile: no $prog"; exit 1; }
done
if [ -z "${LAB_PRIVATE:-}" ]; then
  lab_can_go_private || skip "cannot make private namespaces: $(lab_private_refusal)"
  LAB_KEEP=${TOLVAN_SYSTEST_KEEP:+/tmp/tolvan-hostile-kept} lab_private "$0" "$BUILD"
fi
lab_private_setup || skip "cannot prepare the private namespaces: $LAB_FAILED failed"
WORK=$LAB_WORK
STARTED=$SECONDS
failures=0
trap lab_teardown EXIT
trap 'exit 130' INT TERM

# shellcheck source=lib/check.sh
. "$HERE/lib/check.sh"

# m and e: a management bridge with the default route, and (m only) the audio
# network on eth0 without any multicast route.
make_network() {
  lab_ns_add bridge && lab_bridge bridge &&
    lab_ns_add mgmt && lab_bridge mgmt &&
    lab_ns_add w && lab_link bridge pw w 198.18.0.9/24 &&
    lab_do ip -n w link add sink type veth peer name sinkpeer &&
    lab_do ip -n w link set sink arp off up && lab_do ip -n w link set sinkpeer up &&
    lab_do ip -n w addr add 198.19.0.1/16 dev sink &&
    lab_ns_add s && lab_link bridge ps s 198.18.0.7/24 &&
    lab_ns_add m && lab_do ip -n bridge link add pm type veth peer name eth0 netns m &&
    lab_do ip -n bridge link set pm master br0 up &&
    lab_do ip -n m addr add 198.18.0.8/24 dev eth0 && lab_do ip -n m link set eth0 up &&
    lab_do ip -n mgmt link add qm type veth peer name eth1 netns m &&
    lab_do ip -n mgmt link set qm master br0 up &&
    lab_do ip -n m addr add 198.18.1.8/24 dev eth1 && lab_do ip -n m link set eth1 up &&
    lab_do ip -n m route add default via 198.18.1.1 &&
    lab_ns_add e && lab_do ip -n mgmt link add qe type veth peer name eth1 netns e &&
    lab_do ip -n mgmt link set qe master br0 up &&
    lab_do ip -n e addr add 198.18.1.9/24 dev eth1 && lab_do ip -n e link set eth1 up &&
    lab_do ip -n e route add default via 198.18.1.1
}
make_network || { say "FAIL tolvanctl_hostile: cannot build the network ($LAB_FAILED)"; exit 1; }

# ctl NS ARGS...: tolvanctl in NS, bounded in time.
ctl() {
  local ns=$1
  shift
  ip netns exec "$ns" timeout 40 "$CTL" "$@"
}
# daemon N: a test-mode daemon at 198.18.0.N.
daemon() {
  lab_ns_add "n$1" && lab_link bridge "p$1" "n$1" "198.18.0.$1/24" &&
    lab_start "n$1" "daemon-$1" "$DAEMON" -debug -testmode -testmode_INIP "198.18.0.$1" \
      -testmode_TxBCH $((1 + 8 * ($1 - 1))) &&
    DAEMONS+=("$LAB_LAST_PID")
}
# browse_time NS FILE ARGS...: a one-shot browse into FILE; its seconds in $TOOK.
browse_time() {
  local ns=$1 file=$2
  shift 2
  local t0
  t0=$(date +%s.%N)
  ctl "$ns" browse "$@" >"$file" 2>"$file.err"
  BROWSE_STATUS=$?
  TOOK=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
}
# all_complete_and_free FILE COUNT: COUNT complete nodes, every source free.
all_complete_and_free() {
  test "$(jq '[.terminals[] | select(.complete)] | length' "$1")" = "$2" &&
    test "$(jq '[.terminals[].sources[] | select(.busy != false)] | length' "$1")" = 0
}
DAEMONS=()
sink_packets() { ip netns exec w cat /sys/class/net/sink/statistics/tx_packets; }

lab_start w watch "$CTL" browse --watch --json --interface 198.18.0.9
WATCH=$LAB_LAST_PID
lab_start w dump "$CTL" dump --interface 198.18.0.9
DUMP=$LAB_LAST_PID
for n in 1 2 3; do daemon "$n"; done
sleep 1

# ---- a one-shot browse ends when it knows the network ----
# With a time-out of 30 s: a browse that waits for it cannot pass for one
# that ended when the view was whole.
browse_time w "$WORK/three.json" --json --timeout 30
check "one-shot browse of 3 nodes exits 0" test "$BROWSE_STATUS" = 0
check "one-shot browse finds the 3 nodes complete, every source free (not unknown)" \
  all_complete_and_free "$WORK/three.json" 3
check "one-shot browse of 3 nodes ends once the view is whole, not at its time-out (took $TOOK s)" \
  awk -v t="$TOOK" 'BEGIN { exit !(t < 22) }'
say "    figure: one-shot browse, 3 nodes: $TOOK s"

ip netns exec w "$CTL" browse >/dev/null 2>&1 &
interrupted=$!
sleep 2
kill -INT "$interrupted"
wait "$interrupted"
check "Ctrl+C during a one-shot browse exits 130" test $? = 130

# every_node_named_and_complete: the watch stream told name and completeness.
every_node_named_and_complete() {
  local n
  for n in 1 2 3; do
    jq -c --arg a "198.18.0.$n" 'select(.event | startswith("node")) | select(.node.address ==
      $a and .node.complete and .node.name != null)' "$WORK/watch.log" 2>/dev/null | grep -q . ||
      return 1
  done
}
lab_wait_for 10 every_node_named_and_complete
check "the watch stream gives every node's name and completeness" every_node_named_and_complete

# ---- dump --port beside a daemon ----
lab_start n1 port-dump "$CTL" dump --port 4000 --timeout 10
PORT_DUMP=$LAB_LAST_PID
sleep 1
ctl w alloc 198.18.0.1 2 --owner 0x77 >"$WORK/alloc.out" 2>&1
check "alloc beside dump --port 4000 is granted by the daemon" test $? = 0
ctl w release 198.18.0.1 2 --owner 0x77 >>"$WORK/alloc.out" 2>&1
lab_stop "$PORT_DUMP"
check "dump --port 4000 heard the allocation request" \
  grep -q '198\.18\.0\.9:[0-9]* > 198\.18\.0\.1:4000 .*WRIN' "$WORK/port-dump.log"

# ---- two interfaces, and none that carries the audio network ----
browse_time m "$WORK/multi.json" --json
check "browse on a two-interface machine finds the 3 nodes without --interface" \
  test "$(jq '[.terminals[] | select(.complete)] | length' "$WORK/multi.json")" = 3
names_both() {
  jq -e '.listening[0] | test("eth0 198.18.0.8") and test("eth1 198.18.1.8")' \
    "$WORK/multi.json" >/dev/null
}
check "browse says it listens on both interfaces" names_both
browse_time e "$WORK/none.txt" --timeout 3
check "browse hearing nothing exits 2 and names --interface" \
  sh -c "test $BROWSE_STATUS = 2 && grep -q -- --interface '$WORK/none.txt.err'"

# ---- a larger lab: ten nodes ----
# Started a whole advert cycle before the browse, as a running network is.
for n in 4 5 6 7 8 9 10; do daemon "$((n + 6))"; done
sleep 11
browse_time w "$WORK/ten.json" --json --timeout 30
check "one-shot browse of 10 nodes finds them complete and free, well before 30 s (took $TOOK s)" \
  sh -c "$(declare -f all_complete_and_free); all_complete_and_free '$WORK/ten.json' 10 &&
    awk -v t=$TOOK 'BEGIN { exit !(t < 22) }'"
say "    figure: one-shot browse, 10 nodes: $TOOK s"

# ---- requests on behalf of spoofed adverts ----
ip netns exec s "$SPOOF" bogus
before=$(sink_packets)
t0=$SECONDS
ip netns exec s "$SPOOF" short 10000 198.19.1.0
sleep 20
sent=$(($(sink_packets) - before))
span=$((SECONDS - t0))
say "    figure: requests sent under 10,000 spoofed short adverts: $sent in $span s ($((sent / span))/s)"
check "spoofed adverts get at most the cap of requests a second ($((sent / span))/s)" \
  test "$sent" -le $((21 * span + 20))
check "adverts naming a group, broadcast, zero or reserved address are not listed" \
  sh -c "! grep -qE '\"address\":\"(224|239|240|255|0|127)\\.' '$WORK/watch.log'"
check "the advertisement group is never asked" \
  sh -c "! grep -qE '> 239\\.192\\.255\\.3:4001 .*READ' '$WORK/dump.log'"
check "the bound on terminals is said once" \
  test "$(grep -c 'terminals heard' "$WORK/watch.log")" = 1

# ---- memory under 10,000 spoofed terminals of 240 sources ----
# Only the measured watcher listens now: the other listeners would print or
# process every one of the 300,000 datagrams.
lab_stop "$WATCH" "$DUMP" "${DAEMONS[@]}"
ip netns exec w "$CTL" browse --watch --parsable --interface 198.18.0.9 >/dev/null 2>&1 &
MEM_WATCH=$!
LAB_PIDS+=("$MEM_WATCH")
sleep 1
rss() { awk -v k="$1:" '$1 == k { print int($2 / 1024) }' "/proc/$MEM_WATCH/status"; }
rss_before=$(rss VmRSS)
cpu_t0=$SECONDS
ip netns exec s "$SPOOF" full 10000 198.19.64.0 240
sleep 2
peak=$(rss VmHWM)
cpu=$(awk '{ print int(($14 + $15) / 100) }' "/proc/$MEM_WATCH/stat")
say "    figure: watcher under 10,000 spoofed terminals x 240 sources: $rss_before MB -> peak $peak MB, $cpu s CPU in $((SECONDS - cpu_t0)) s"
kill "$MEM_WATCH" 2>/dev/null

say "$([ "$failures" = 0 ] && echo PASS || echo FAIL) tolvanctl_hostile ($((SECONDS - STARTED)) s)"
[ "$failures" = 0 ]
