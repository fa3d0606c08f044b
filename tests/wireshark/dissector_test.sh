#!/usr/bin/env bash
# The Wireshark dissector wireshark/tolvan.lua, run by tshark over
#   captures/adverts.pcap  short and full adverts of two nodes, a
#                          full-information request and its answer;
#   captures/alloc.pcap    allocation requests, acknowledgements, one request
#                          retransmitted and acknowledged three times, replies
#                          and periodic allocation adverts
# (both recorded by record_captures.sh from the project's own programs) and
# over a capture that craft_pcap writes: every field type, packets on other
# ports for the heuristic, and malformed and cut-short packets.
# Checks the decoded fields (-T fields, -T json through jq), the links between
# packets and their acknowledgements, the Info column, and that malformed
# input gives expert info and never a Lua error.
#
# With a build directory it also checks that `cmake --install` with the prefix
# /usr puts the plugin where this machine's Wireshark looks for it.
#
# Usage: dissector_test.sh CRAFT_PCAP [BUILD_DIR]   prints PASS/FAIL lines;
#        exit 77 (skipped) when tshark or jq is missing
set -uo pipefail

CRAFT=${1:?usage: dissector_test.sh CRAFT_PCAP [BUILD_DIR]}
BUILD=${2:-}
HERE=$(cd "$(dirname "$0")" && pwd)
LUA=$HERE/../../wireshark/tolvan.lua
ADVERTS=$HERE/captures/adverts.pcap
ALLOC=$HERE/captures/alloc.pcap

skip() { echo "SKIP wireshark dissector: $*"; exit 77; }
command -v tshark >/dev/null || skip "tshark is missing (scripts/deps.sh wireshark installs it)"
command -v jq >/dev/null || skip "jq is missing (scripts/deps.sh wireshark installs it)"

# A copy installed for the whole machine loads first and hides this one.
global=$(tshark -G folders 2>/dev/null | sed -n 's/^Global Lua Plugins:[[:space:]]*//p')
if [ -n "$global" ] && [ -e "$global/tolvan.lua" ] && ! cmp -s "$global/tolvan.lua" "$LUA"; then
  skip "another tolvan.lua is installed in $global and would be tested instead of this one"
fi

WORK=$(mktemp -d /tmp/tolvan-wireshark.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
# A home of its own: no personal preferences, and no installed copy of the
# plugin that would register the protocols a second time.
export HOME=$WORK XDG_CONFIG_HOME=$WORK/.config
CRAFTED=$WORK/crafted.pcap
"$CRAFT" "$CRAFTED" || { echo "FAIL wireshark dissector: craft_pcap failed"; exit 1; }

failures=0
pass() { echo "PASS $1"; }
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

# decode FILE TSHARK_ARGS...: two passes, so that packets show their answers.
decode() {
  local file=$1
  shift
  tshark -n -2 -r "$file" -X lua_script:"$LUA" "$@" 2>>"$WORK/stderr"
}

# Each capture is decoded once into JSON (duplicate keys merged into arrays,
# so that every occurrence of a field stays) and once into its Info column.
for capture in "$ADVERTS" "$ALLOC" "$CRAFTED"; do
  name=$(basename "$capture" .pcap)
  decode "$capture" -T json --no-duplicate-keys >"$WORK/$name.json"
  decode "$capture" -T fields -E separator='|' -e frame.number -e _ws.col.Info >"$WORK/$name.info"
done

# fields CAPTURE FRAME FIELD...: the fields of one frame in tree order, '|'
# between fields and ',' between the occurrences of one field.
fields() {
  local name=$(basename "$1" .pcap) frame=$2
  shift 2
  jq -r --arg frame "$frame" --args '
    def occurrences($f): [.. | objects | .[$f]? // empty |
      if type == "array" then .[] else . end | select(type == "string")] | join(",");
    .[] | ._source.layers | select(.frame["frame.number"] == $frame) as $l |
    [$ARGS.positional[] | . as $f | $l | occurrences($f)] | join("|")' "$@" <"$WORK/$name.json"
}

# json CAPTURE FRAME JQ_FILTER: the filter over the frame's layers.
json() {
  local name=$(basename "$1" .pcap)
  jq -c --arg frame "$2" ".[] | ._source.layers | select(.frame[\"frame.number\"] == \$frame) |
    $3" <"$WORK/$name.json"
}

# experts CAPTURE: "N: ids" per frame, the ids of its expert info sorted, "-"
# for none.
experts() {
  local name=$(basename "$1" .pcap)
  jq -r '.[] | ._source.layers as $l |
    ([$l | .. | objects | select(has("_ws.expert")) | .["_ws.expert"] |
      (if type == "array" then .[] else . end) | keys[] | select(startswith("_ws.") | not)] |
     unique | join(" ")) as $e |
    "\($l.frame["frame.number"]): \(if $e == "" then "-" else $e end)"' <"$WORK/$name.json"
}

# rows CAPTURE FIELDS FRAME...: "FRAME|fields" for each frame.
rows() {
  local capture=$1 list=$2 frame
  shift 2
  for frame in "$@"; do
    # shellcheck disable=SC2086
    echo "$frame|$(fields "$capture" "$frame" $list)"
  done
}

expect() {  # expect DESCRIPTION WANT GOT
  if [ "$2" == "$3" ]; then
    pass "$1"
  else
    fail "$1"
    printf '    want: %s\n    got:  %s\n' "$2" "$3"
  fi
}

# ---------------------------------------------------------------- no errors

for name in adverts alloc crafted; do
  if ! grep -q "Lua Error\|_ws.lua.error" "$WORK/$name.json" && ! grep -q "Lua" "$WORK/stderr"; then
    pass "$name decodes without a Lua error"
  else
    fail "$name decodes without a Lua error"
    grep -m 5 "Lua" "$WORK/$name.json" "$WORK/stderr"
  fi
done

# ------------------------------------------------------------------ adverts

expect "adverts: the Info column says what each packet is" \
  "1|alloc advert 198.18.0.1 sources 1-8, 0 held
2|full advert 198.18.0.1 sources 1-8
3|alloc advert 198.18.0.2 sources 1-9, 0 held
4|full advert 198.18.0.2 sources 1-8
5|full advert 198.18.0.2 sources 9-10
6|full advert 198.18.0.2 sources 1-8
7|full advert 198.18.0.2 sources 9-10
8|short advert 198.18.0.1 ADVV 1
9|full info request
10|full advert 198.18.0.1 sources 1-8" \
  "$(cat "$WORK/adverts.info")"

expect "adverts: header of a full advert (layer 3, datagram, version 2, mark 7) to the group" \
  "3|0x00|2|7|239.192.255.3|4001|2|1" \
  "$(fields "$ADVERTS" 4 trudp.layer trudp.kind trudp.version trudp.mark ip.dst udp.dstport \
    tolvan.pver tolvan.advt)"

expect "adverts: terminal record of B's full advert" \
  "11|2|198.18.0.2|4000|10|studio-b" \
  "$(fields "$ADVERTS" 4 tolvan.advv tolvan.hwid tolvan.inip tolvan.udpc tolvan.nums tolvan.atrn)"

expect "adverts: source records of the first piece (slot, PSID, stream and backfeed address)" \
  "1,2,3,4,5,6,7,8|513,514,515,516,517,518,519,520|239.192.2.1,239.192.2.2,239.192.2.3,239.192.2.4,239.192.2.5,239.192.2.6,239.192.2.7,239.192.2.8|239.193.2.1,239.193.2.2,239.193.2.3,239.193.2.4,239.193.2.5,239.193.2.6,239.193.2.7,239.193.2.8" \
  "$(fields "$ADVERTS" 4 tolvan.slot tolvan.psid tolvan.fsid tolvan.bsid)"

expect "adverts: names, labels, stream formats and the shareable flag" \
  "CONSOLE L,CONSOLE R,AMBIENT,TALKBACK,PROGRAM,CUE 1,CUE 2,CUE 3|Desk,Desk|2,2,4,3,2,2,2,2|0,0,0,0,1,0,0,0" \
  "$(fields "$ADVERTS" 4 tolvan.psnm tolvan.labl tolvan.fast tolvan.shareable)"

expect "adverts: second piece holds sources 9 and 10, the latter a backfeed" \
  "9,10|CUE 4,RETURN|0,1" \
  "$(fields "$ADVERTS" 5 tolvan.slot tolvan.psnm tolvan.backfeed)"

expect "adverts: full-information request, a datagram from B to A's request port" \
  "198.18.0.2|198.18.0.1|4000|0x00|READ|ADVD|1" \
  "$(fields "$ADVERTS" 9 ip.src ip.dst udp.dstport trudp.kind tolvan.code tolvan.field.name \
    tolvan.advd)"

expect "adverts: the terminal record is a message nested in the field TERM" \
  '{"code":"INDI","fields":["ADVV","HWID","INIP","UDPC","NUMS"]}' \
  "$(json "$ADVERTS" 8 '.tolvan["tolvan.field"][2] | select(.["tolvan.field.name"] == "TERM") |
    .tolvan | {code: .["tolvan.code"], fields: [.["tolvan.field"][]["tolvan.field.name"]]}')"
expect "adverts: a source record holds its twelve fields in order, with their types" \
  '["PSID:1","SHAB:7","FSID:1","FAST:7","FASM:7","BSID:1","BAST:7","BASM:7","LPID:1","STPL:7","PSNM:3","LABL:3"]' \
  "$(json "$ADVERTS" 4 '.tolvan["tolvan.field"][3].tolvan["tolvan.field"] |
    map(.["tolvan.field.name"] + ":" + .["tolvan.field.type"])')"

# -------------------------------------------------------------- allocations

expect "alloc: the Info column says what each packet is" \
  "1|alloc request S001 owner 0123456789ABCDEF refi 00000000CAFE0001 [MSG id 821970]
2|ack id 821970 (frame 1, 5.0 ms)
3|alloc request S002 owner 0123456789ABCDEF refi 00000000CAFE0002 [MSG id 822030]
4|[retransmission] alloc request S002 owner 0123456789ABCDEF refi 00000000CAFE0002 [MSG id 822030]
5|[retransmission] alloc request S002 owner 0123456789ABCDEF refi 00000000CAFE0002 [MSG id 822030]
6|alloc reply 198.18.0.2 sources 1-9, 1 held refi 00000000CAFE0001, granted (request in frame 1)
7|ack id 822030 (frame 3, 256.4 ms)
8|alloc reply 198.18.0.2 sources 1-9, 2 held refi 00000000CAFE0002, granted (request in frame 3)
9|[repeated] ack id 822030 (frame 3, 638.6 ms)
10|alloc advert 198.18.0.2 sources 1-9, 2 held
11|[repeated] ack id 822030 (frame 3, 682.8 ms)
12|short advert 198.18.0.2 ADVV 12
13|alloc request S001 owner 0FEDCBA987654321 refi 00000000BEEF0003 [MSG id 823323]
14|ack id 823323 (frame 13, 17.5 ms)
15|alloc reply 198.18.0.2 sources 1-9, 2 held refi 00000000BEEF0003, refused (request in frame 13)
16|alloc request S002 release refi 0123456789AB0002 [MSG id 824426]
17|ack id 824426 (frame 16, 21.9 ms)
18|alloc reply 198.18.0.2 sources 1-9, 1 held refi 0123456789AB0002, granted (request in frame 16)
19|alloc advert 198.18.0.2 sources 1-9, 1 held" \
  "$(cat "$WORK/alloc.info")"

expect "alloc: request as an acknowledged message to port 4000 (item, owner, refi)" \
  "0x4d|4000|WRIN,INDI|refi,S001,BUSY|1|0x0123456789abcdef|0x00000000cafe0001" \
  "$(fields "$ALLOC" 1 trudp.kind udp.dstport tolvan.code tolvan.field.name tolvan.slot \
    tolvan.busy tolvan.refi)"

got=$(printf '%s|%s' "$(fields "$ALLOC" 2 trudp.kind trudp.id ip.src ip.dst trudp.ack_to)" \
  "$(fields "$ALLOC" 1 trudp.acked_in)")
expect "alloc: acknowledgement and request point at each other" \
  "0x41|821970|198.18.0.2|198.18.0.1|1|2" "$got"

expect "alloc: answer time of the acknowledgement" \
  "0.004994000" "$(fields "$ALLOC" 2 trudp.ack_time)"

expect "alloc: a request sent three times: transmissions, retransmission links, its answer" \
  "3|1||7
4|2|3|7
5|3|3|7" \
  "$(rows "$ALLOC" "trudp.transmission trudp.retransmission_of trudp.acked_in" 3 4 5)"

expect "alloc: the copies are acknowledged again, marked as repeated answers" \
  "7|3|
9|3|7
11|3|7" \
  "$(rows "$ALLOC" "trudp.ack_to trudp.repeated_ack_of" 7 9 11)"

expect "alloc: retransmissions and repeated answers carry expert info" \
  "4,5,9,11" \
  "$(experts "$ALLOC" | grep -E 'trudp\.(retransmission|repeated_ack)' | cut -d: -f1 | paste -sd,)"

expect "alloc: reply to the group: type 4, HWID only, one record per source, *id* and refi last" \
  "239.192.255.3|4001|4|2|1,2,3,4,5,6,7,8,9|0x0123456789abcdef,0x0000000000000000,0x0000000000000000,0x0000000000000000,0x0000000000000000,0x0000000000000000,0x0000000000000000,0x0000000000000000,0x0000000000000000|0x0000000000000000|0x00000000cafe0001" \
  "$(fields "$ALLOC" 6 ip.dst udp.dstport tolvan.advt tolvan.hwid tolvan.slot tolvan.busy \
    tolvan.any_id tolvan.refi)"

expect "alloc: the envelope's fields end with *id* and refi" \
  '["PVER","ADVT","TERM","S001","S002","S003","S004","S005","S006","S007","S008","S009","*id*","refi"]' \
  "$(json "$ALLOC" 6 '[.tolvan["tolvan.field"][]["tolvan.field.name"]]')"

expect "alloc: periodic allocation advert: type 3, refi 0" \
  "3|0x0000000000000000" "$(fields "$ALLOC" 10 tolvan.advt tolvan.refi)"

expect "alloc: a release names the slot with owner 0" \
  "S002|0x0000000000000000|0x0123456789ab0002" \
  "$(fields "$ALLOC" 16 tolvan.field.name tolvan.busy tolvan.refi | sed 's/^refi,//; s/,BUSY//')"

# ------------------------------------------------------------------ crafted

expect "crafted: every field type with its id and value" \
  "I32 ,STR ,NULS,BLK ,A16 ,A32 ,BIG ,SUB ,DEEP,I8  ,I16 ,I64 ,*id*|1,2,2,3,4,5,4,6,7,7,8,9,9" \
  "$(fields "$CRAFTED" 1 tolvan.field.name tolvan.field.type)"
expect "crafted: values by type (INT32, INT8, INT16, STRING, BYTES, INT32_ARRAY, INT64)" \
  "258|9,255|258|ab,|de:ad:00:01|258,3735928559|0x0000000100000002|0x0000000000000000" \
  "$(fields "$CRAFTED" 1 tolvan.int32 tolvan.int8 tolvan.int16 tolvan.string tolvan.bytes \
    tolvan.int32_array.element tolvan.int64 tolvan.any_id)"
expect "crafted: an INT16_ARRAY lists its elements (the first 256 of a long one)" \
  "1,2,65535|259" \
  "$(fields "$CRAFTED" 1 tolvan.int16_array.element |
    awk -F, '{ print $1 "," $2 "," $3 "|" NF }')"

expect "crafted: the heuristic takes RUDP on other ports and leaves other UDP alone" \
  "2|41001|3|0x00|ODD PORT
3|41000||0x41|
4|41002|||" \
  "$(rows "$CRAFTED" "udp.dstport trudp.layer trudp.kind tolvan.psnm" 2 3 4)"

expect "crafted: malformed and cut-short packets give expert info" \
  "1: -
2: tolvan.inip_differs
3: -
4: -
5: trudp.short
6: trudp.bad_ack_kind trudp.bad_mark
7: tolvan.past_end tolvan.refused trudp.unanswered.expert
8: trudp.bad_mark
9: trudp.layer_refused
10: tolvan.past_end tolvan.refused
11: tolvan.field_count_too_large tolvan.past_end tolvan.refused
12: tolvan.past_end tolvan.refused
13: tolvan.past_end tolvan.refused
14: tolvan.past_end tolvan.refused
15: tolvan.past_end tolvan.refused
16: tolvan.field_count_too_large tolvan.nested_malformed tolvan.past_end
17: tolvan.too_deep
18: tolvan.nested_slack
19: -
20: tolvan.unknown_type
21: tolvan.trailing
22: tolvan.string_no_nul
23: tolvan.past_end tolvan.refused
24: tolvan.wrong_type
25: trudp.truncated
26: tolvan.bad_slot trudp.unanswered.expert
27: trudp.nak
28: trudp.unanswered.expert
29: trudp.retransmission trudp.unanswered.expert
30: trudp.version_mismatch
31: trudp.unanswered.expert
32: trudp.unanswered.expert
33: -
34: tolvan.fields_not_dissected
35: tolvan.fields_not_dissected tolvan.past_end tolvan.refused
36: tolvan.fields_not_dissected
37: trudp.unanswered.expert
38: -
39: trudp.retransmission trudp.unanswered.expert
40: -
41: -
42: -
43: -
44: -" "$(experts "$CRAFTED")"

expect "crafted: the ports preference: 4000 dropped, only what the heuristic accepts stays RUDP" \
  "1|4000|3
5|4000|
29|4000|3" \
  "$(decode "$CRAFTED" -o trudp.ports:4001 -T fields -E separator='|' -e frame.number \
    -e udp.dstport -e trudp.layer | grep -E '^(1|5|29)\|')"

expect "crafted: a NAK answers the refused layer-2 packet" \
  "27|NAK id 12 (frame 9, 18000.0 ms)" "$(grep '^27|' "$WORK/crafted.info")"
expect "crafted: an id repeated after more than 10 s is a new transmission; within 10 s a retransmission" \
  "7|1|
28|1|
29|2|28" "$(rows "$CRAFTED" "trudp.transmission trudp.retransmission_of" 7 28 29)"

expect "crafted: in an envelope, the first source item's code makes a request of it, or not" \
  "31|alloc request S004 owner 0000000000001234 [MSG id 31]
32|message NEST [MSG id 32]" "$(grep -E '^3[12]\|' "$WORK/crafted.info")"

expect "crafted: a full-information request for one source" \
  "33|full info request PSID 17" "$(grep '^33|' "$WORK/crafted.info")"

expect "crafted: 32 nested levels decode down to the leaf" \
  "LEAF|1" "$(fields "$CRAFTED" 19 tolvan.code tolvan.advd | sed 's/^\(NEST,\)*//')"

expect "crafted: a nested message that does not decode leaves the rest of the advert readable" \
  "16|short advert 198.18.0.2" "$(grep '^16|' "$WORK/crafted.info")"

# count CAPTURE FRAME FIELD: how often the field occurs in the frame.
count() {
  fields "$1" "$2" "$3" | tr ',' '\n' | grep -c .
}
# notes CAPTURE FRAME EXPERT: the messages of that expert info in the frame.
notes() {
  json "$1" "$2" "[.. | objects | select(has(\"_ws.expert\")) | .[\"_ws.expert\"] |
    (if type == \"array\" then .[] else . end) | select(has(\"$3\")) |
    .[\"_ws.expert.message\"]]"
}

expect "crafted: at most 256 fields of a message and 1024 of a packet are dissected; the rest is walked" \
  "34|256|message TEST|[\"44 of 300 fields not dissected (at most 256 a message, 1024 a packet)\"]
35|256|TEST (malformed)
36|1024|message TEST|[\"1 of 7 fields not dissected (at most 256 a message, 1024 a packet)\",\"182 of 200 fields not dissected (at most 256 a message, 1024 a packet)\"]" \
  "$(for frame in 34 35 36; do
    printf '%s|%s|%s' "$frame" "$(count "$CRAFTED" "$frame" tolvan.field.name)" \
      "$(grep "^$frame|" "$WORK/crafted.info" | cut -d'|' -f2 | sed 's/ \[MSG.*//')"
    [ "$frame" == 35 ] || printf '|%s' "$(notes "$CRAFTED" "$frame" tolvan.fields_not_dissected)"
    echo
  done)"

expect "crafted: five arrays of 300 elements list 256 elements of each, 1024 in the packet" \
  "256,256,256,256,0" \
  "$(json "$CRAFTED" 42 '[.tolvan["tolvan.field"][] | .["tolvan.int16_array.element"] // [] |
    length] | join(",")' | tr -d '"')"

expect "crafted: a copy quoted in an ICMP error is no transmission and answers nothing" \
  "37|1|||
38||||1
39|2|37||" \
  "$(rows "$CRAFTED" "trudp.transmission trudp.retransmission_of trudp.acked_in trudp.icmp_quoted" \
    37 38 39)"

expect "crafted: trudp.unanswered is one field, its expert info has a name of its own" \
  "28|1" "$(decode "$CRAFTED" -T fields -E separator='|' -e frame.number -e trudp.unanswered |
    grep '^28|')"

expect "an advert sent from another address than its INIP gets a note; the recorded ones do not" \
  '["Sent from 198.18.0.2, but announces INIP 198.18.0.99"]|' \
  "$(notes "$CRAFTED" 2 tolvan.inip_differs)|$(experts "$ADVERTS" | grep inip_differs)"

expect "crafted: a reply names its request and the outcome, items by PSID or slot, from any interface" \
  "40|alloc request S001 owner 00000000000000AB, PSID 514 owner 00000000000000AB refi 0000000000000077||41|
41|alloc reply 198.18.0.2 sources 1-2, 2 held refi 0000000000000077, partly granted (request in frame 40)|40||partly granted
44|alloc reply 198.19.0.2 sources 1-2, 2 held refi 0000000000000088, partly granted (request in frame 43)|43||partly granted" \
  "$(for frame in 40 41 44; do
    printf '%s|%s|%s\n' "$frame" "$(grep "^$frame|" "$WORK/crafted.info" | cut -d'|' -f2)" \
      "$(fields "$CRAFTED" "$frame" tolvan.request_in tolvan.reply_in tolvan.outcome)"
  done)"

# A second copy of the dissector is not used, and says so once.
mkdir -p "$WORK/copy" && cp "$LUA" "$WORK/copy/tolvan.lua"
tshark -n -r "$CRAFTED" -X lua_script:"$LUA" -X lua_script:"$WORK/copy/tolvan.lua" \
  -T fields -e trudp.id >"$WORK/twice.out" 2>"$WORK/twice.err"
expect "a second copy given with -X lua_script is reported once and changes nothing" \
  "1|tshark: tolvan.lua: the Tolvan dissector is already loaded from $LUA; $WORK/copy/tolvan.lua is not used|1" \
  "$(grep -c 'tolvan.lua' "$WORK/twice.err")|$(grep 'tolvan.lua' "$WORK/twice.err")|$(
    decode "$CRAFTED" -T fields -e trudp.id | cmp -s - "$WORK/twice.out" && echo 1)"

# ------------------------------------------------------------------ install

if [ -n "$BUILD" ]; then
  DESTDIR=$WORK/root cmake --install "$BUILD" --prefix /usr --component wireshark >/dev/null
  expect "cmake --install puts the plugin into Wireshark's global Lua plugin directory" \
    "$global/tolvan.lua" "$(cd "$WORK/root" && find . -name tolvan.lua | sed 's/^\.//')"
fi

if [ "$failures" -ne 0 ]; then
  echo "FAIL wireshark dissector: $failures checks failed"
  exit 1
fi
echo "PASS wireshark dissector"
