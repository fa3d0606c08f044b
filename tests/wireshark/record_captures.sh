#!/usr/bin/env bash
# Records the captures that the dissector tests decode, from the project's own
# programs on a private two-node network: namespaces A (198.18.0.1) and B
# (198.18.0.2) on one bridge, the multicast range routed to it.
#   A: tolvanadvd in test mode, eight sources 1-8, host name studio-a;
#   B: tolvanadvd fed by bmrdsim with ten sources (one shareable, one
#      backfeed, two with labels), host name studio-b, answering allocation
#      requests 300 ms late (-testmode_delay), periodic allocation adverts
#      every 2 s (-sacp).
# dumpcap on A's link records short and full adverts of both, B's request for
# A's full information and A's answer, then allocation requests from A to B:
# a grant, a second request sent while B sleeps (so it is retransmitted and
# acknowledged again for each copy), a refusal, a release, and the adverts
# that answer them.
#
# Usage: record_captures.sh BUILD_DIR OUT_DIR
# Writes OUT_DIR/adverts.pcap (up to the first allocation request) and
# OUT_DIR/alloc.pcap (from there on). Needs root, dumpcap and editcap.
set -uo pipefail

BUILD=${1:?usage: record_captures.sh BUILD_DIR OUT_DIR}
OUT=${2:?usage: record_captures.sh BUILD_DIR OUT_DIR}
BUILD=$(cd "$BUILD" && pwd) || exit 1
mkdir -p "$OUT" && OUT=$(cd "$OUT" && pwd) || exit 1
DAEMON=$BUILD/service/tolvanadvd
CTL=$BUILD/tools/tolvanctl
for tool in ip dumpcap editcap unshare stdbuf ss; do
  command -v "$tool" >/dev/null || { echo "record_captures: $tool is missing" >&2; exit 1; }
done

# shellcheck source=../../scripts/lab-lib.sh
. "$(dirname "$0")/../../scripts/lab-lib.sh"
LAB_WORK=$(mktemp -d /tmp/tolvan-rec.XXXXXX)
LAB_KEEP=${TOLVAN_RECORD_KEEP:-}
WORK=$LAB_WORK
trap lab_teardown EXIT
trap 'exit 130' INT TERM

die() { echo "record_captures: $*" >&2; tail -n 20 "$WORK"/*.log >&2; exit 1; }

NS_A=tolvan-rec-$$-a
NS_B=tolvan-rec-$$-b
NS_BR=tolvan-rec-$$-br
lab_ns_add "$NS_BR" && lab_bridge "$NS_BR" && lab_ns_add "$NS_A" && lab_ns_add "$NS_B" &&
  lab_link "$NS_BR" pa "$NS_A" 198.18.0.1/24 && lab_link "$NS_BR" pb "$NS_B" 198.18.0.2/24 ||
  die "cannot build the private network"

# run_in NS NAME HOST COMMAND...: COMMAND in NS under a host name of its own
# (the daemons advertise it), output in NAME.log.
run_in() {
  local ns=$1 name=$2 host=$3
  shift 3
  lab_start "$ns" "$name" unshare -u sh -c 'hostname "$0" && exec "$@"' "$host" "$@"
}

RAW=$WORK/raw.pcap
lab_start "$NS_A" dumpcap dumpcap -q -i eth0 -f udp -P -w "$RAW"
DUMPCAP=$LAB_LAST_PID
lab_wait_for 10 test -s "$RAW" || die "dumpcap did not start"

run_in "$NS_A" a studio-a "$DAEMON" -debug -testmode -testmode_INIP 198.18.0.1 \
  -testmode_TxBCH 1 -dadv -dspy -dsac
# B starts after A's first full advert, so that it has to ask for it.
a_advertised() { grep -q 'adv full 0-' "$WORK/a.log"; }
lab_wait_for 30 a_advertised || die "A sent no full advert"

cat >"$WORK/b.script" <<'EOF'
SET NIC_IPADDR:198.18.0.2 ADTS:300
SRC 1 PSNM:"CONSOLE L" LABL:"Desk" RTPA:239.192.2.1
SRC 2 PSNM:"CONSOLE R" LABL:"Desk" RTPA:239.192.2.2
SRC 3 PSNM:"AMBIENT" RTPA:239.192.2.3 NCHN:6
SRC 4 PSNM:"TALKBACK" RTPA:239.192.2.4 RTPB:16
SRC 5 PSNM:"PROGRAM" RTPA:239.192.2.5 SHAB:1
SRC 6 PSNM:"CUE 1" RTPA:239.192.2.6
SRC 7 PSNM:"CUE 2" RTPA:239.192.2.7
SRC 8 PSNM:"CUE 3" RTPA:239.192.2.8
SRC 9 PSNM:"CUE 4" RTPA:239.192.2.9
SRC 10 PSNM:"RETURN" RTPA:239.193.2.10
EOF
run_in "$NS_B" bmrdsim studio-b "$BUILD/tools/bmrdsim" "$WORK/b.script"
routing_listens() { ip netns exec "$NS_B" ss -Hltn 'sport = :93' | grep -q .; }
lab_wait_for 5 routing_listens || die "bmrdsim does not listen"
run_in "$NS_B" b studio-b "$DAEMON" -debug -dadv -dspy -dsac -testmode_delay 300 -sacp 2000

b_asked() { grep -q 'Request full info from 1$' "$WORK/b.log"; }
a_answered() { grep -q 'adv full 0-' <(sed -n '/Full req from 198.18.0.2 accepted/,$p' "$WORK/a.log"); }
lab_wait_for 40 b_asked || die "B did not ask A for its full information"
lab_wait_for 10 a_answered || die "A did not answer B's request"
sleep 1

OWNER=0123456789ABCDEF
OTHER=0FEDCBA987654321
SPLIT=$(date +%s.%N)
# tolvanctl sends the owner as the requester's reference (refi), then a READ
# of the slot; status 0 granted, 1 refused.
request() { ip netns exec "$NS_A" timeout 10 "$CTL" "$1" --interface 198.18.0.1 198.18.0.2 "${@:2}"; }
request alloc 1 --owner "0x$OWNER" || die "first request not granted"
# B now sleeps 300 ms before its reply: this request waits for its ack and
# goes out again on the retry schedule.
request alloc 2 --owner "0x$OWNER" || die "second request not granted"
sleep 1
request alloc 1 --owner "0x$OTHER"
[ $? = 1 ] || die "request of a held source not refused"
sleep 1
request release 2 --owner "0x$OWNER" || die "release not granted"
sleep 3 # periodic allocation adverts while S001 is held

lab_stop "$DUMPCAP"
editcap -B "$(date -d "@$SPLIT" '+%Y-%m-%d %H:%M:%S.%N')" "$RAW" "$OUT/adverts.pcap" >/dev/null ||
  die "cannot write adverts.pcap"
editcap -A "$(date -d "@$SPLIT" '+%Y-%m-%d %H:%M:%S.%N')" "$RAW" "$OUT/alloc.pcap" >/dev/null ||
  die "cannot write alloc.pcap"
ls -l "$OUT"/adverts.pcap "$OUT"/alloc.pcap
