#!/usr/bin/env bash
# tolvanctl as an operator meets it: hostile names, exact reports, usage and
# a listing for large networks. Private network namespaces C, D and E on one
# bridge (198.18.0.3, .9 and .5): C runs tolvanadvd fed by bmrdsim with 32
# sources whose first names hold terminal escapes, a C1 control, an invalid
# byte and valid UTF-8; D runs tolvanctl; E runs no daemon, only a dump on
# port 4000 that sees what `request` sends. The test checks that
#   - dump, browse (table, compact, parsable, JSON) write no control byte,
#     keep valid UTF-8 and one record a line, and escape the rest as \NNN;
#   - --compact puts the node's address on every line, --source and --node
#     filter, colour only on a terminal and never with NO_COLOR;
#   - alloc of slot 33 on a node of 32 sources says "not offered" at once;
#     renew of a free slot says it was a fresh allocation; a release by a
#     related owner names the former owner; owners round-trip through --owner;
#   - allocations tells no key store, no permission and no allocation apart;
#   - --version, a mistyped command, out-of-range values, --pcap -, request
#     sending at once, and browse --watch ending with the reader of its output.
#
# Usage: tolvanctl_cli.sh BUILD_DIR    prints PASS/FAIL/SKIP lines
# Runs inside private namespaces of its own (scripts/lab-lib.sh); exit 77: skipped.
set -uo pipefail

say() { printf '%s\n' "$*"; }
skip() { say "SKIP tolvanctl_cli: $*"; exit 77; }

HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lab-lib.sh
. "$HERE/../../scripts/lab-lib.sh"

BUILD=${1:-}
[ -n "$BUILD" ] || { say "usage: $0 BUILD_DIR" >&2; exit 2; }
for tool in ip ss stdbuf timeout unshare jq od script setpriv; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/deps.sh lab test)"
done
BUILD=$(cd "$BUILD" && pwd) || exit 1
DAEMON=$BUILD/service/tolvanadvd
CTL=$BUILD/tools/tolvanctl
for prog in "$DAEMON" "$BUILD/tools/bmrdsim" "$CTL"; do
  [ -x "$prog" ] || { say "FAIL tolvanctl_cli: no $prog"; exit 1; }
done
if [ -z "${LAB_PRIVATE:-}" ]; then
  lab_can_go_private || skip "cannot make private namespaces: $(lab_private_refusal)"
  LAB_KEEP=${TOLVAN_SYSTEST_KEEP:+/tmp/tolvan-cli-kept} lab_private "$0" "$BUILD"
fi
lab_private_setup || skip "cannot prepare the private namespaces: $LAB_FAILED failed"
WORK=$LAB_WORK
STARTED=$SECONDS
failures=0
trap lab_teardown EXIT
trap 'exit 130' INT TERM
export LC_ALL=C.UTF-8

# shellcheck source=lib/check.sh
. "$HERE/lib/check.sh"

lab_ns_add bridge && lab_bridge bridge &&
  lab_ns_add c && lab_link bridge pc c 198.18.0.3/24 &&
  lab_ns_add d && lab_link bridge pd d 198.18.0.9/24 &&
  lab_ns_add e && lab_link bridge pe e 198.18.0.5/24 ||
  { say "FAIL tolvanctl_cli: cannot build the network ($LAB_FAILED)"; exit 1; }

# ctl ARGS...: tolvanctl in D, output on standard output.
mkdir -p "$WORK/ctl.keys"
ctl() { ip netns exec d env TOLVAN_KEYSTORE_ROOT="$WORK/ctl.keys" timeout 30 "$CTL" "$@"; }

# Thirty-two sources; the first three named with what a hostile or foreign
# terminal may send: OSC title, clear screen and red, the 8-bit CSI (U+009B),
# an invalid byte, and a valid UTF-8 name.
{
  printf '%s\n' 'SET NIC_IPADDR:198.18.0.3 ADTS:500'
  printf '%s\n' '.raw SRC 1 PSNM:"\x1B]0;PWNED\x07" RTPA:239.192.3.1\n'
  printf '%s\n' '.raw SRC 2 PSNM:"\x1B[2J\x1B[31m\xC2\x9B\xFF" RTPA:239.192.3.2\n'
  printf '%s\n' '.raw SRC 3 PSNM:"Regie S\xC3\xBCd" RTPA:239.192.3.3\n'
  for n in $(seq 4 32); do printf 'SRC %d PSNM:"CH %02d" RTPA:239.192.3.%d\n' "$n" "$n" "$n"; done
} >"$WORK/c.script"
lab_start e dump-e "$CTL" dump --port 4000 --timeout 300
lab_start d dump "$CTL" dump --timeout 14 --interface 198.18.0.9
lab_start c bmrdsim "$BUILD/tools/bmrdsim" "$WORK/c.script"
routing_listens() { ip netns exec c ss -Hltn 'sport = :93' | grep -q .; }
lab_wait_for 5 routing_listens
lab_start c daemon-c "$DAEMON" -debug -t 20000

# Control bytes other than the newline ending a line (C0, DEL), the C1 range
# as UTF-8 (C2 80-9F), and invalid UTF-8, counted with a strict decoder.
controls() { LC_ALL=C grep -c $'[\x01-\x09\x0b-\x1f\x7f]\|\xc2[\x80-\x9f]' "$1"; }
valid_utf8() { iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1; }
clean() { [ "$(controls "$1")" = 0 ] && valid_utf8 "$1"; }

ctl browse --json >"$WORK/browse.json" 2>&1 &
json_pid=$!
ctl browse --parsable >"$WORK/browse.txt" 2>&1 &
parsable_pid=$!
ip netns exec d script -qec "$CTL browse --timeout 14" /dev/null >"$WORK/browse.tty" 2>&1 &
tty_pid=$!
ip netns exec d env NO_COLOR=1 script -qec "$CTL browse --timeout 14" /dev/null \
  >"$WORK/browse.nocolor" 2>&1 &
nocolor_pid=$!
ctl browse --compact >"$WORK/browse.compact" 2>&1
wait "$json_pid" "$parsable_pid" "$tty_pid" "$nocolor_pid"
lab_wait_for 10 grep -q 'PSNM={Regie' "$WORK/dump.log"
sleep 1

for f in dump.log browse.json browse.txt browse.compact; do
  check "$f: no control byte, valid UTF-8" clean "$WORK/$f"
done
dump_escaped() {
  grep -qF 'PSNM={\027]0;PWNED\007}' "$WORK/dump.log" && grep -qF 'PSNM={Regie Süd}' "$WORK/dump.log"
}
check "dump escapes the terminal title and keeps UTF-8" dump_escaped
check "dump: every line is one datagram" \
  test "$(grep -cvE '^[-0-9T:.]+Z [0-9.]+:[0-9]+ > [0-9.]+:[0-9]+ ' "$WORK/dump.log")" = 0
check "JSON: the escaped names and the UTF-8 one" \
  test "$(jq -r '.terminals[] | select(.address == "198.18.0.3") | .sources[0:3][].name' \
    "$WORK/browse.json" | tr '\n' '|')" = '\027]0;PWNED\007|\027[2J\027[31m\194\155\255|Regie Süd|'
check "parsable: the escaped name in its field" \
  grep -q '^=;source;198\.18\.0\.3;3;1;[0-9]*;\\027]0\\059PWNED\\007;' "$WORK/browse.txt"
check "compact: 32 source lines, each with the node's address" \
  test "$(grep -c '^198\.18\.0\.3 ' "$WORK/browse.compact")" = 32
check "compact: UTF-8 names kept" grep -q '"Regie Süd"' "$WORK/browse.compact"
check "the table is coloured on a terminal" grep -q $'\x1b\\[1m198\\.18\\.0\\.3' "$WORK/browse.tty"
# Colour is a select-graphic-rendition sequence (ESC [ ... m); the progress
# line on standard error may still clear itself (ESC [ K).
check "NO_COLOR: no colour on a terminal" \
  test "$(LC_ALL=C grep -c $'\x1b\\[[0-9;]*m' "$WORK/browse.nocolor")" = 0
check "no colour into a pipe" test "$(LC_ALL=C grep -c $'\x1b' "$WORK/browse.compact")" = 0

ctl browse --parsable --timeout 12 --source 'regie' --node 198.18.0.3 >"$WORK/filtered.txt" 2>&1
check "--source and --node: only the matching source" \
  test "$(grep -c '^=;source;' "$WORK/filtered.txt")/$(grep -c '^=;node;198\.18\.0\.3;' \
    "$WORK/filtered.txt")" = 1/1

# Allocation.
outcome() {  # outcome WANT_STATUS TEXT ARGS...: tolvanctl in D
  local want=$1 text=$2
  shift 2
  ctl "$@" >"$WORK/alloc.out" 2>&1
  local status=$?
  [ "$status" = "$want" ] && grep -qF -- "$text" "$WORK/alloc.out" ||
    { say "    tolvanctl $* -> $status: $(cat "$WORK/alloc.out")"; return 1; }
}
started=$SECONDS
check "alloc past the last of 32 sources: 1, not offered" \
  outcome 1 "S033 on 198.18.0.3 is not offered" alloc 198.18.0.3 33 --owner 7
check "... decided from the pieces, without waiting for the time-out" \
  test $((SECONDS - started)) -lt 3
check "renew of a free slot: 0, a fresh allocation" \
  outcome 0 "S004 on 198.18.0.3 was free: allocated afresh for 0x0000000000000001" \
  renew 198.18.0.3 4 --owner 1
check "release by a related owner names the former owner" \
  outcome 0 "S004 on 198.18.0.3 released: it was held by 0x0000000000000001" \
  release 198.18.0.3 4 --owner 2
check "an owner as printed is read back" \
  outcome 0 "S005 on 198.18.0.3 allocated for 0x00C0FFEE00000001" \
  alloc 198.18.0.3 5 --owner 0x00C0FFEE00000001
owner=$(ctl browse --json --timeout 12 --source 'CH 05' |
  jq -r '.terminals[0].sources[0].owner')
check "the owner from browse --json releases the slot" \
  outcome 0 "S005 on 198.18.0.3 released for 0x00C0FFEE00000001" \
  release 198.18.0.3 5 --owner "$owner"
check "an owner in the old form is refused with the hint" \
  outcome 64 "for hexadecimal write 0x00C0FFEE00000001" release 198.18.0.3 5 --owner 00C0FFEE00000001

# request sends its first READ at once: E's dump sees it well before the
# 500 ms that the second one may wait.
first_read_ms() {
  local stamp
  stamp=$(grep '198\.18\.0\.9:[0-9]* > 198\.18\.0\.5:4000 .*READ' "$WORK/dump-e.log" | head -1 |
    cut -d' ' -f1)
  [ -n "$stamp" ] && date -d "$stamp" +%s%3N
}
sent_at_once() {
  local t0 first
  t0=$(date +%s%3N)
  ip netns exec d timeout 5 "$CTL" request 198.18.0.5 --timeout 1 >/dev/null 2>&1
  lab_wait_for 3 first_read_ms >/dev/null || return 1
  first=$(first_read_ms)
  say "    (the first READ left after $((first - t0)) ms)"
  [ $((first - t0)) -lt 450 ]
}
check "request sends at once" sent_at_once

# The key store: none, closed to this user, without allocations.
check "allocations without a key store: 1, says so" \
  outcome 1 "no key store at $WORK/ctl.keys/volatile" allocations
mkdir -p "$WORK/closed/volatile" "$WORK/empty/persistent"
chmod 700 "$WORK/closed/volatile"
chmod 755 "$WORK" "$WORK/closed"
nobody() { TOLVAN_KEYSTORE_ROOT="$WORK/closed" setpriv --reuid=65534 --regid=65534 --clear-groups \
  "$CTL" allocations 2>&1; }
check "allocations without permission names the directory" \
  grep -qF "no permission to read $WORK/closed/volatile" <(nobody)
check "allocations of a store without allocations" \
  grep -qF "(no slot mirrored)" <(TOLVAN_KEYSTORE_ROOT="$WORK/empty" "$CTL" allocations)

# Usage.
usage() {  # usage TEXT ARGS...: status 64 and TEXT
  local text=$1
  shift
  local out
  out=$("$CTL" "$@" 2>&1)
  [ $? = 64 ] && grep -qF -- "$text" <<<"$out" || { say "    tolvanctl $* -> $out"; return 1; }
}
check "--version" test "$("$CTL" --version)" = "tolvanctl $(sed -n 's/^project(tolvanadvd VERSION \([0-9.]*\).*/\1/p' "$HERE/../../CMakeLists.txt")"
check "a mistyped command names the right one" usage "did you mean 'browse'?" brwose
for bad in abc nan 1e308 4294968 0; do
  check "--timeout $bad: the range in words" usage "from 0.001 to 4294967" browse --timeout "$bad"
done
check "--port 70000: the range in words" usage "a whole number from 1 to 65535" \
  request 198.18.0.3 --port 70000
pcap_magic() {
  [ "$(ip netns exec d timeout 20 "$CTL" dump --pcap - --count 1 2>/dev/null |
    od -An -tx1 -N4 | tr -d ' ')" = d4c3b2a1 ]
}
check "dump --pcap - writes the capture to standard output" pcap_magic

# browse --watch ends when the reader of its output does, also on a quiet group.
watch_ends() {
  local start=$SECONDS
  ip netns exec d timeout 10 "$CTL" browse --watch --group 239.192.255.99 | true
  local status=${PIPESTATUS[0]}
  [ "$status" != 124 ] && [ $((SECONDS - start)) -lt 5 ]
}
check "browse --watch | true ends at once" watch_ends

elapsed=$((SECONDS - STARTED))
if [ "$failures" -ne 0 ]; then
  say "FAIL tolvanctl_cli: $failures checks failed after $elapsed s"
  for f in dump.log browse.json browse.txt browse.compact browse.tty dump-e.log; do
    say "--- $f"
    head -c 2000 "$WORK/$f" | cut -c1-200 | cat -v
  done
  exit 1
fi
say "PASS tolvanctl_cli ($elapsed s)"
