#!/usr/bin/env bash
# Three nodes on one simulated network segment: private network namespaces
# A, B and C, each with one veth link to a Linux bridge in a fourth namespace,
# addresses 198.18.0.1-3/24. Each node is multi-homed as an audio PC is: a
# management interface (198.19.0.1-3/24) on a second bridge holds its default
# route, and no route names an interface for the multicast range.
# A and B run tolvanadvd in test mode (channels 1-8 and 17-24), C runs it fed
# by bmrdsim with three sources and a fixed advert slot. The test checks from
# the daemons' debug and dump output that
#   - every node registers the other two terminals with all their sources,
#     so adverts cross the bridge by multicast and are decoded by the peers;
#   - C, started after A and B know each other, asks both for their full
#     information, and each accepts and answers with a full advert;
#   - an allocation request sent by tolvanctl from A's address to B's port
#     4000 (as an acknowledged message) is granted, answered with a type-4 allocation
#     advert that C hears, and mirrored in B's key store only;
#   - a capture on the management bridge holds no UDP packet: everything of
#     the audio network left the audio interfaces.
#
# Usage: network_nodes.sh BUILD_DIR      prints PASS/FAIL/SKIP lines
#
# Runs inside private namespaces of its own (scripts/lab-lib.sh), as root or
# through a user namespace: nothing is added outside them, and every daemon,
# namespace and file is gone when it ends. Exit status 77: skipped.
set -uo pipefail

say() { printf '%s\n' "$*"; }
skip() { say "SKIP network_nodes: $*"; exit 77; }

HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lab-lib.sh
. "$HERE/../../scripts/lab-lib.sh"

BUILD=${1:-}
[ -n "$BUILD" ] || { say "usage: $0 BUILD_DIR" >&2; exit 2; }
for tool in ip ss stdbuf timeout unshare tcpdump; do
  command -v "$tool" >/dev/null || skip "$tool is missing (Debian packages iproute2, coreutils, util-linux, tcpdump)"
done
BUILD=$(cd "$BUILD" && pwd) || exit 1
DAEMON=$BUILD/service/tolvanadvd
for prog in "$DAEMON" "$BUILD/tools/bmrdsim" "$BUILD/tools/tolvanctl"; do
  [ -x "$prog" ] || { say "FAIL network_nodes: no $prog"; exit 1; }
done
# The whole test runs in private namespaces (a user namespace too when not
# root): whatever happens, nothing it made outlives it.
if [ -z "${LAB_PRIVATE:-}" ]; then
  lab_can_go_private || skip "cannot make private namespaces: $(lab_private_refusal)"
  LAB_KEEP=${TOLVAN_SYSTEST_KEEP:+/tmp/tolvan-nodes-kept} lab_private "$0" "$BUILD"
fi
lab_private_setup || skip "cannot prepare the private namespaces: $LAB_FAILED failed"
WORK=$LAB_WORK
NS_A=node-a
NS_B=node-b
NS_C=node-c
NS_BR=bridge
STARTED=$SECONDS
failures=0
trap lab_teardown EXIT
trap 'exit 130' INT TERM

stop_processes() { lab_stop "${LAB_PIDS[@]}"; }

MGMT_GATEWAY=198.19.0.254
make_network() {
  lab_bridge "$NS_BR" && lab_bridge "$NS_BR" br1 &&
    lab_do ip -n "$NS_BR" addr add "$MGMT_GATEWAY/24" dev br1 &&
    lab_ns_add "$NS_A" && lab_link "$NS_BR" pa "$NS_A" 198.18.0.1/24 &&
    lab_mgmt "$NS_BR" mga "$NS_A" 198.19.0.1/24 "$MGMT_GATEWAY" &&
    lab_ns_add "$NS_B" && lab_link "$NS_BR" pb "$NS_B" 198.18.0.2/24 &&
    lab_mgmt "$NS_BR" mgb "$NS_B" 198.19.0.2/24 "$MGMT_GATEWAY" &&
    lab_ns_add "$NS_C" && lab_link "$NS_BR" pc "$NS_C" 198.18.0.3/24 &&
    lab_mgmt "$NS_BR" mgc "$NS_C" 198.19.0.3/24 "$MGMT_GATEWAY"
}

run_in() { lab_start "$@"; }
wait_for() { lab_wait_for "$@"; }

# shellcheck source=lib/check.sh
. "$HERE/lib/check.sh"

# The source names that the log shows registered for the terminal at ADDRESS
# with HWID: the "register" lines right after its "Register term" line.
registered_names() {  # registered_names LOG ADDRESS HWID
  awk -v term="Register term $2 ($3) " '
    index($0, term) { cur = 1; next }
    cur && match($0, / register S[0-9][0-9][0-9] \[[0-9]+\] "/) {
      name = substr($0, RSTART + RLENGTH); sub(/"$/, "", name); print name; next
    }
    { cur = 0 }' "$1" | sort -u
}

# registered LOG ADDRESS HWID NAME...: every NAME registered for that terminal.
registered() {
  local log=$1 address=$2 hwid=$3
  shift 3
  local have
  have=$(registered_names "$log" "$address" "$hwid")
  local name
  for name in "$@"; do grep -qxF "$name" <<<"$have" || return 1; done
}

NAMES_A=("TEST 00001" "TEST 00002" "TEST 00003" "TEST 00004"
  "TEST 00005" "TEST 00006" "TEST 00007" "TEST 00008")
NAMES_B=("TEST 00017" "TEST 00018" "TEST 00019" "TEST 00020"
  "TEST 00021" "TEST 00022" "TEST 00023" "TEST 00024")
NAMES_C=("STUDIO C1" "STUDIO C2" "STUDIO C3")
# HWIDs: test mode takes the low 16 bits of source 1's stream address
# (239.192.0.1 and 239.192.0.17); a SET line those of the interface address.
knows_a() { registered "$WORK/$1.log" 198.18.0.1 1 "${NAMES_A[@]}"; }
knows_b() { registered "$WORK/$1.log" 198.18.0.2 17 "${NAMES_B[@]}"; }
knows_c() { registered "$WORK/$1.log" 198.18.0.3 3 "${NAMES_C[@]}"; }
a_and_b_know_each_other() { knows_b a && knows_a b; }
all_know_each_other() { knows_b a && knows_c a && knows_a b && knows_c b && knows_a c && knows_b c; }

# answered_request LOG FROM: the node accepted a full-information request
# from FROM and sent a full advert from its first source after it.
answered_request() {
  awk -v req="Full req from $2 accepted" '
    index($0, req) { seen = 1; next }
    seen && / adv full 0-/ { found = 1 }
    END { exit !found }' "$1"
}

# dumped LOG HEADER TEXT...: some message dump whose header line ends with
# HEADER ("A< 198.18.0.2": heard on the spy port from that address) has a
# message line (the line after it) that holds every TEXT.
dumped() {
  local log=$1 head=$2
  shift 2
  awk -v head="$head" '
    BEGIN { for (i = 1; i < ARGC; i++) want[i] = ARGV[i]; n = ARGC - 1; ARGC = 1 }
    after { all = 1; for (i = 1; i <= n; i++) if (!index($0, want[i])) all = 0; if (all) found = 1 }
    { sub(/\r$/, ""); after = substr($0, length($0) - length(head) + 1) == head }
    END { exit !found }' "$@" <"$log"
}

show_logs() {
  local name
  for name in "$@"; do
    say "--- last lines of node $name's output"
    tail -n 40 "$WORK/$name.log" 2>/dev/null | tr -d '\r' | cut -c1-240
  done
}

lab_ns_add "$NS_BR" || skip "cannot make network namespaces here: $LAB_FAILED failed"
if ! make_network || ! lab_capture "$NS_BR" br1 mgmt udp; then
  say "FAIL network_nodes: cannot build the private network: $LAB_FAILED failed"
  exit 1
fi

# A and B first; C joins only when they know each other, so that C has to ask
# both for their full information.
run_in "$NS_A" a "$DAEMON" -debug -testmode -testmode_INIP 198.18.0.1 -testmode_TxBCH 1 \
  -m -dadv -dspy -dsac
run_in "$NS_B" b "$DAEMON" -debug -testmode -testmode_INIP 198.18.0.2 -testmode_TxBCH 17 \
  -m -dadv -dspy -dsac
if ! wait_for 45 a_and_b_know_each_other; then
  say "FAIL network_nodes: A and B did not register each other within 45 s"
  show_logs a b
  exit 1
fi
say "PASS A and B register each other ($((SECONDS - STARTED)) s)"

cat >"$WORK/c.script" <<'EOF'
SET NIC_IPADDR:198.18.0.3 ADTS:500
SRC 1 PSNM:"STUDIO C1" RTPA:239.192.3.1
SRC 2 PSNM:"STUDIO C2" RTPA:239.192.3.2
SRC 3 PSNM:"STUDIO C3" RTPA:239.192.3.3
EOF
run_in "$NS_C" bmrdsim "$BUILD/tools/bmrdsim" "$WORK/c.script"
# The daemon retries the routing link only every 7.5 s: start it once bmrdsim listens.
routing_listens() { ip netns exec "$NS_C" ss -Hltn 'sport = :93' | grep -q .; }
wait_for 5 routing_listens
run_in "$NS_C" c "$DAEMON" -debug -m -dadv -dspy -dsac
if ! wait_for 45 all_know_each_other; then
  say "FAIL network_nodes: the three nodes did not all register each other within 45 s"
fi
check "A registers B (198.18.0.2) with TEST 00017-00024" knows_b a
check "A registers C (198.18.0.3) with its three sources" knows_c a
check "B registers A (198.18.0.1) with TEST 00001-00008" knows_a b
check "B registers C (198.18.0.3) with its three sources" knows_c b
check "C registers A (198.18.0.1) with TEST 00001-00008" knows_a c
check "C registers B (198.18.0.2) with TEST 00017-00024" knows_b c
check "C asks A for its full information" grep -q ' Request full info from 1$' "$WORK/c.log"
check "C asks B for its full information" grep -q ' Request full info from 17$' "$WORK/c.log"
check "A accepts C's request and sends its full advert" answered_request "$WORK/a.log" 198.18.0.3
check "B accepts C's request and sends its full advert" answered_request "$WORK/b.log" 198.18.0.3
say "    (discovery took $((SECONDS - STARTED)) s)"

OWNER=0123456789ABCDEF
# tolvanctl sends the owner as the requester's reference refi too.
REFI=$OWNER
ip netns exec "$NS_A" timeout 10 "$BUILD/tools/tolvanctl" alloc --interface 198.18.0.1 \
  198.18.0.2 1 --owner "0x$OWNER" >"$WORK/allocreq.log" 2>&1
check "tolvanctl alloc from A reports the grant by B (status 0)" test $? = 0
check "B's server port takes the request from A's address" \
  wait_for 5 dumped "$WORK/b.log" "S< 198.18.0.1" "[WRIN " "=$REFI," "=$OWNER]"
b_granted() { grep -q " S001 allocated by $OWNER\$" "$WORK/b.log"; }
check "B grants S001 to the owner" wait_for 5 b_granted
# B's slot 1 is TEST 00017, whose stream id (PSID) is 17.
check "C hears B's type-4 allocation advert with the owner and refi" \
  wait_for 5 dumped "$WORK/c.log" "A< 198.18.0.2" "[NEST PVER=0002,ADVT=04," \
  "S001=DGRM [INDI PSID=00000011,BUSY=$OWNER]" ",refi=$REFI]"
mirror_of() { TOLVAN_KEYSTORE_ROOT="$WORK/$1.keys" "$BUILD/tools/tolvanctl" allocations 2>&1; }
b_mirrors() { mirror_of b | grep -qE "^S001 +0000 +0x$OWNER +[0-9]+ +held"; }
check "B's key store mirrors S001 held by the owner" wait_for 5 b_mirrors
only_b_mirrors() { ! mirror_of a | grep -q "$OWNER" && ! mirror_of c | grep -q "$OWNER"; }
check "A's and C's key stores do not hold the owner" only_b_mirrors

elapsed=$((SECONDS - STARTED))
stop_processes
for name in a b c; do
  check "node $name's daemon stopped in order on Ctrl+C" grep -q "ServiceStopEvent received" "$WORK/$name.log"
done
astray=$(lab_captured mgmt | wc -l)
check "no UDP packet on the management bridge (every packet left the audio interfaces; $astray seen)" \
  test "$astray" = 0
[ "$astray" = 0 ] || lab_captured mgmt | head -n 10
if [ "$failures" -ne 0 ]; then
  say "FAIL network_nodes: $failures checks failed after $elapsed s"
  show_logs a b c
  say "--- tolvanctl alloc"
  cat "$WORK/allocreq.log"
  say "--- B's allocation mirror"
  mirror_of b
  exit 1
fi
say "PASS network_nodes ($elapsed s)"
