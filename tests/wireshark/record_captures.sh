#!/usr/bin/env bash
# Records the captures that the dissector tests decode, from the project's own
# programs on a private two-node network: namespaces A (198.18.0.1) and B
# (198.18.0.2) joined by one veth pair, the multicast range routed to it.
#   A: tolvanadvd in test mode, eight sources 1-8, host name studio-a;
#   B: tolvanadvd fed by bmrdsim with ten sources (one shareable, one
#      backfeed, two with labels), host name studio-b, answering allocation
#      requests 300 ms late (-testmode_delay), periodic allocation adverts
#      every 2 s (-sacp).
# dumpcap on A's link records short and full adverts of both, B's request for
# A's full information and A's answer, then allocation requests from A to B:
# a grant, a second request sent while B sleeps (so it is retransmitted and
# acknowledged twice), a refusal, a release, and the adverts that answer them.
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
ALLOCREQ=$BUILD/tools/allocreq
for tool in ip dumpcap editcap tshark unshare stdbuf; do
  command -v "$tool" >/dev/null || { echo "record_captures: $tool is missing" >&2; exit 1; }
done

NS_A=tolvan-rec-$$-a
NS_B=tolvan-rec-$$-b
NAMESPACES=()
PIDS=()
WORK=$(mktemp -d /tmp/tolvan-rec.XXXXXX)

cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill -INT "$pid" 2>/dev/null; done
  sleep 1
  for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  local ns
  for ns in "${NAMESPACES[@]}"; do ip netns del "$ns" 2>/dev/null; done
  if [ -n "${TOLVAN_RECORD_KEEP:-}" ]; then echo "logs kept in $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

die() { echo "record_captures: $*" >&2; tail -n 20 "$WORK"/*.log >&2; exit 1; }

make_ns() {
  ip netns add "$1" || return 1
  NAMESPACES+=("$1")
  ip -n "$1" link set lo up && ip -n "$1" link set lo multicast on
}

ip_link() {  # ip_link NS ADDRESS
  ip -n "$1" addr add "$2/24" dev eth0 && ip -n "$1" link set eth0 up &&
    ip -n "$1" route add 224.0.0.0/4 dev eth0
}

# run_in NS NAME HOST COMMAND...: COMMAND in NS under its own host name, with
# its own key store and its output in NAME.log.
run_in() {
  local ns=$1 name=$2 host=$3
  shift 3
  mkdir -p "$WORK/$name.keys"
  ip netns exec "$ns" unshare -u sh -c 'hostname "$0" && exec "$@"' "$host" \
    env TOLVAN_KEYSTORE_ROOT="$WORK/$name.keys" TOLVAN_SYSLOG_SOCKET="$WORK/no-syslog" \
    stdbuf -oL -eL "$@" </dev/null >"$WORK/$name.log" 2>&1 &
  PIDS+=($!)
}

wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

make_ns "$NS_A" && make_ns "$NS_B" || die "cannot make network namespaces"
ip -n "$NS_A" link add eth0 type veth peer name eth0 netns "$NS_B" || die "no veth pair"
ip_link "$NS_A" 198.18.0.1 && ip_link "$NS_B" 198.18.0.2 || die "cannot set up the link"

RAW=$WORK/raw.pcap
ip netns exec "$NS_A" dumpcap -q -i eth0 -f udp -P -w "$RAW" >"$WORK/dumpcap.log" 2>&1 &
DUMPCAP=$!
PIDS+=($DUMPCAP)
wait_for 10 test -s "$RAW" || die "dumpcap did not start"

run_in "$NS_A" a studio-a "$DAEMON" -debug -testmode -testmode_INIP 198.18.0.1 \
  -testmode_TxBCH 1 -dadv -dspy -dsac
# B starts after A's first full advert, so that it has to ask for it.
a_advertised() { grep -q 'adv full 0-' "$WORK/a.log"; }
wait_for 30 a_advertised || die "A sent no full advert"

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
wait_for 5 routing_listens || die "bmrdsim does not listen"
run_in "$NS_B" b studio-b "$DAEMON" -debug -dadv -dspy -dsac -testmode_delay 300 -sacp 2000

b_asked() { grep -q 'Request full info from 1$' "$WORK/b.log"; }
a_answered() { grep -q 'adv full 0-' <(sed -n '/Full req from 198.18.0.2 accepted/,$p' "$WORK/a.log"); }
wait_for 40 b_asked || die "B did not ask A for its full information"
wait_for 10 a_answered || die "A did not answer B's request"
sleep 1

OWNER=0123456789ABCDEF
OTHER=0FEDCBA987654321
SPLIT=$(date +%s.%N)
request() { ip netns exec "$NS_A" timeout 10 "$ALLOCREQ" -s 198.18.0.1 198.18.0.2:4000 "$@"; }
request 1 "0x$OWNER" 0xCAFE0001 || die "first request not acknowledged"
# B now sleeps 300 ms before its reply: this request waits for its ack and
# goes out again on the retry schedule.
request 2 "0x$OWNER" 0xCAFE0002 || die "second request not acknowledged"
sleep 1
request 1 "0x$OTHER" 0xBEEF0003 || die "refused request not acknowledged"
sleep 1
request 2 0 0x0123456789AB0002 || die "release not acknowledged"
sleep 3 # periodic allocation adverts while S001 is held

kill -INT "$DUMPCAP"
wait "$DUMPCAP" 2>/dev/null
editcap -B "$(date -d "@$SPLIT" '+%Y-%m-%d %H:%M:%S.%N')" "$RAW" "$OUT/adverts.pcap" >/dev/null ||
  die "cannot write adverts.pcap"
editcap -A "$(date -d "@$SPLIT" '+%Y-%m-%d %H:%M:%S.%N')" "$RAW" "$OUT/alloc.pcap" >/dev/null ||
  die "cannot write alloc.pcap"
ls -l "$OUT"/adverts.pcap "$OUT"/alloc.pcap
