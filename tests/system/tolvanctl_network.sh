#!/usr/bin/env bash
# tolvanctl against a small audio network: private network namespaces A, B, C
# and D on one bridge (198.18.0.1-3 and .9). A and B run tolvanadvd in test
# mode (B with a 3 s allocation lease), C runs it fed by bmrdsim with three
# sources and a fixed advert slot, D runs no daemon. The test checks that
#   - one-shot browses (JSON from D, parsable from A beside its own daemon,
#     table from D) find all three nodes with all their sources within one
#     advert cycle; the JSON and the parsable records are parsed here;
#   - browse --watch reports C when it appears and when it goes silent;
#   - alloc/renew/release from D exit 0 when granted, 1 when refused by another
#     owner (naming the holder), 2 when no node answers, 64 on bad arguments
#     with a one-line message; alloc --keep holds a source past its lease
#     and releases it on Ctrl+C;
#   - allocations --json reads B's key-store mirror;
#   - dump prints C's advert, and dump --pcap writes a capture file.
#
# Usage: tolvanctl_network.sh BUILD_DIR    prints PASS/FAIL/SKIP lines
# Runs inside private namespaces of its own (scripts/lab-lib.sh); exit 77: skipped.
set -uo pipefail

say() { printf '%s\n' "$*"; }
skip() { say "SKIP tolvanctl_network: $*"; exit 77; }

HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lab-lib.sh
. "$HERE/../../scripts/lab-lib.sh"

BUILD=${1:-}
[ -n "$BUILD" ] || { say "usage: $0 BUILD_DIR" >&2; exit 2; }
for tool in ip ss stdbuf timeout unshare jq od; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/deps.sh lab test)"
done
BUILD=$(cd "$BUILD" && pwd) || exit 1
DAEMON=$BUILD/service/tolvanadvd
CTL=$BUILD/tools/tolvanctl
for prog in "$DAEMON" "$BUILD/tools/bmrdsim" "$CTL"; do
  [ -x "$prog" ] || { say "FAIL tolvanctl_network: no $prog"; exit 1; }
done
if [ -z "${LAB_PRIVATE:-}" ]; then
  lab_can_go_private || skip "cannot make private namespaces: $(lab_private_refusal)"
  LAB_KEEP=${TOLVAN_SYSTEST_KEEP:+/tmp/tolvan-ctl-kept} lab_private "$0" "$BUILD"
fi
lab_private_setup || skip "cannot prepare the private namespaces: $LAB_FAILED failed"
WORK=$LAB_WORK
STARTED=$SECONDS
failures=0
trap lab_teardown EXIT
trap 'exit 130' INT TERM

# shellcheck source=lib/check.sh
. "$HERE/lib/check.sh"

# Every node is multi-homed as an audio PC is: its management interface
# (198.19.0.N on a second bridge) holds the default route.
node() {  # node NAME ADDRESS-NUMBER
  lab_ns_add "$1" && lab_link bridge "p$1" "$1" "198.18.0.$2/24" &&
    lab_mgmt bridge "mg$1" "$1" "198.19.0.$2/24" 198.19.0.254
}
make_network() {
  lab_ns_add bridge && lab_bridge bridge && lab_bridge bridge br1 &&
    lab_do ip -n bridge addr add 198.19.0.254/24 dev br1 &&
    node a 1 && node b 2 && node c 3 && node d 9
}
make_network || { say "FAIL tolvanctl_network: cannot build the network ($LAB_FAILED)"; exit 1; }

# ctl NS ARGS...: tolvanctl in NS with D's key store; output on standard output.
ctl() {
  local ns=$1
  shift
  ip netns exec "$ns" env TOLVAN_KEYSTORE_ROOT="$WORK/ctl.keys" timeout 30 "$CTL" "$@"
}

mkdir -p "$WORK/ctl.keys"
lab_start d watch "$CTL" browse --watch --parsable --age 16 --interface 198.18.0.9
lab_start d dump "$CTL" dump --timeout 20 --interface 198.18.0.9
lab_start d pcap "$CTL" dump --timeout 20 --pcap "$WORK/capture.pcap"
lab_start a daemon-a "$DAEMON" -debug -testmode -testmode_INIP 198.18.0.1 -testmode_TxBCH 1
lab_start b daemon-b "$DAEMON" -debug -testmode -testmode_INIP 198.18.0.2 -testmode_TxBCH 17 -t 3000
cat >"$WORK/c.script" <<'SCRIPT'
SET NIC_IPADDR:198.18.0.3 ADTS:500
SRC 1 PSNM:"STUDIO C1" RTPA:239.192.3.1
SRC 2 PSNM:"STUDIO C2" RTPA:239.192.3.2
SRC 3 PSNM:"STUDIO; C3" RTPA:239.192.3.3
SCRIPT
lab_start c bmrdsim "$BUILD/tools/bmrdsim" "$WORK/c.script"
SIM_C=$LAB_LAST_PID
routing_listens() { ip netns exec c ss -Hltn 'sport = :93' | grep -q .; }
lab_wait_for 5 routing_listens
lab_start c daemon-c "$DAEMON" -debug
DAEMON_C=$LAB_LAST_PID

# One advert cycle after the daemons started: three one-shot browses at once.
ctl d browse --json --interface 198.18.0.9 >"$WORK/browse.json" 2>&1 &
json_pid=$!
ctl a browse --parsable >"$WORK/browse.txt" 2>&1 &
parsable_pid=$!
ctl d browse >"$WORK/browse.table" 2>&1
wait "$json_pid" "$parsable_pid"
say "    (browsing took $((SECONDS - STARTED)) s)"

# names_json ADDRESS: the names of that node's sources, one a line.
names_json() {
  jq -r --arg a "$1" '.terminals[] | select(.address == $a and .complete) | .sources[].name' \
    "$WORK/browse.json" 2>/dev/null | sort | tr '\n' ,
}
test_names() { printf 'TEST %05d,' "$@"; }
check "browse --json finds A with TEST 00001-00008" \
  test "$(names_json 198.18.0.1)" = "$(test_names $(seq 1 8))"
check "browse --json finds B with TEST 00017-00024" \
  test "$(names_json 198.18.0.2)" = "$(test_names $(seq 17 24))"
check "browse --json finds C with its three sources" \
  test "$(names_json 198.18.0.3)" = "STUDIO C1,STUDIO C2,STUDIO; C3,"
check "browse --json gives C's HWID, source count, slots and stream addresses" \
  test "$(jq -c '.terminals[] | select(.address == "198.18.0.3") |
    [.hwid, .source_count, [.sources[] | [.slot, .stream]]]' "$WORK/browse.json")" = \
  '[3,3,[[1,"239.192.3.1"],[2,"239.192.3.2"],[3,"239.192.3.3"]]]'

# names_parsable ADDRESS: field 7 of the source records, escapes undone.
names_parsable() {
  awk -F';' -v a="$1" '$1 == "=" && $2 == "source" && $3 == a { print $7 }' "$WORK/browse.txt" |
    sed 's/\\059/;/g' | sort | tr '\n' ,
}
check "browse --parsable beside A's daemon finds A, B and C with their sources" \
  test "$(names_parsable 198.18.0.1)$(names_parsable 198.18.0.2)$(names_parsable 198.18.0.3)" = \
  "$(test_names $(seq 1 8) $(seq 17 24))STUDIO C1,STUDIO C2,STUDIO; C3,"
check "browse --parsable escapes the separator and marks nodes complete" \
  grep -q '^=;node;198\.18\.0\.3;3;[^;]*;[0-9]*;4000;3;1;' "$WORK/browse.txt"
check "the browse table lists the three nodes" \
  test "$(grep -cE '^198\.18\.0\.[123] ' "$WORK/browse.table")" = 3

check "watch reports C when it appears" grep -q '^+;node;198\.18\.0\.3;3;' "$WORK/watch.log"
check "watch reports C's sources as added" \
  grep -q '^+;source;198\.18\.0\.3;3;1;769;STUDIO C1;' "$WORK/watch.log"
lab_stop "$DAEMON_C" "$SIM_C"
C_STOPPED=$SECONDS

# Allocation from D, which runs no daemon.
OWNER=0x0123456789ABCDEF
OTHER=0x7777000000000001
alloc() {  # alloc VERB ARGS...: status and output in $WORK/alloc.out
  ctl d "$@" >"$WORK/alloc.out" 2>&1
}
outcome() {  # outcome WANT_STATUS TEXT VERB ARGS...
  local want=$1 text=$2
  shift 2
  alloc "$@"
  local status=$?
  [ "$status" = "$want" ] && grep -qF -- "$text" "$WORK/alloc.out" ||
    { say "    tolvanctl $* -> $status: $(cat "$WORK/alloc.out")"; return 1; }
}
check "alloc of a free source: 0, allocated" \
  outcome 0 "S001 on 198.18.0.2 allocated for 0x0123456789ABCDEF" alloc 198.18.0.2 1 --owner "$OWNER"
check "alloc by another owner: 1, refused naming the holder" \
  outcome 1 "refused: S001 on 198.18.0.2 is held by 0x0123456789ABCDEF" \
  alloc 198.18.0.2 1 --owner "$OTHER"
check "renew by the holder: 0, renewed" \
  outcome 0 "renewed" renew 198.18.0.2 1 --owner "$OWNER"
check "release by another owner: 1, refused" \
  outcome 1 "is held by 0x0123456789ABCDEF" release 198.18.0.2 1 --owner "$OTHER"
check "release by the holder: 0, released" \
  outcome 0 "S001 on 198.18.0.2 released" release 198.18.0.2 1 --owner "$OWNER"
check "alloc to an address where no node answers: 2" \
  outcome 2 "did not acknowledge" alloc 198.18.0.7 1 --owner "$OWNER"
check "a slot outside 1-240: 64 with the message" \
  outcome 64 "slot '241' is outside 1-240" alloc 198.18.0.2 241 --owner "$OWNER"
check "a malformed owner id: 64 with the message" \
  outcome 64 "malformed owner id '0xZZ'" renew 198.18.0.2 1 --owner 0xZZ
check "an unknown node address: 64 with the message" \
  outcome 64 "unknown node address 'nodeb'" release nodeb 1 --owner 1
check "a missing owner: 64 with the message" outcome 64 "--owner is required" alloc 198.18.0.2 1

# --keep holds S002 across several 3 s leases, then releases it on Ctrl+C.
lab_start d keep "$CTL" alloc 198.18.0.2 2 --owner "$OWNER" --keep --interval 1
KEEP=$LAB_LAST_PID
sleep 5
check "alloc --keep still holds S002 after more than a lease" \
  outcome 1 "is held by 0x0123456789ABCDEF" alloc 198.18.0.2 2 --owner "$OTHER"
kill -INT "$KEEP"
wait "$KEEP"
check "alloc --keep exits 0 after releasing on Ctrl+C" test $? = 0
check "alloc --keep reports the release" grep -q "S002 on 198.18.0.2 released" "$WORK/keep.log"
check "after the release another owner gets S002" \
  outcome 0 "allocated" alloc 198.18.0.2 2 --owner "$OTHER"

mirror_b() { TOLVAN_KEYSTORE_ROOT="$WORK/daemon-b.keys" "$CTL" allocations --json; }
check "allocations --json reads B's mirror: S002 held by the other owner" \
  test "$(mirror_b | jq -c '.slots[] | select(.slot == 2) | [.key, .owner, .busy, .state]')" = \
  '["0001","0x7777000000000001",true,"held"]'
check "allocations where no key store is says so" \
  grep -q "no key store at" <(TOLVAN_KEYSTORE_ROOT="$WORK/ctl.keys" "$CTL" allocations 2>&1)

check "dump shows C's short advert with its terminal record" \
  grep -qE '^[-0-9T:.]+Z 198\.18\.0\.3:[0-9]+ > 239\.192\.255\.3:4001 DGRM \[NEST PVER=0002,ADVT=0[12],TERM=DGRM \[INDI ADVV=[0-9A-F]{8},HWID=0003,INIP=C6120003,UDPC=0FA0,NUMS=0003' \
  "$WORK/dump.log"
pcap_ok() {
  lab_wait_for 25 grep -q "packets written to" "$WORK/pcap.log" &&
    [ "$(od -An -tx1 -N4 "$WORK/capture.pcap" | tr -d ' ')" = d4c3b2a1 ] &&
    [ "$(od -An -tu4 -j20 -N4 "$WORK/capture.pcap" | tr -d ' ')" = 101 ] &&
    [ "$(stat -c %s "$WORK/capture.pcap")" -gt 100 ]
}
check "dump --pcap writes a capture file of raw IPv4 packets" pcap_ok

c_gone() { grep -q '^-;node;198\.18\.0\.3;3;' "$WORK/watch.log"; }
check "watch reports C gone after its silence" lab_wait_for 30 c_gone
say "    (C went $((SECONDS - C_STOPPED)) s after it stopped)"

elapsed=$((SECONDS - STARTED))
if [ "$failures" -ne 0 ]; then
  say "FAIL tolvanctl_network: $failures checks failed after $elapsed s"
  for f in browse.json browse.txt browse.table watch.log dump.log keep.log; do
    say "--- $f"
    head -c 3000 "$WORK/$f" | cut -c1-200
  done
  exit 1
fi
say "PASS tolvanctl_network ($elapsed s)"
