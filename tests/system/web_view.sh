#!/usr/bin/env bash
# tolvanctl serve in a real browser (headless Chromium driven by Selenium),
# inside a private network lab: namespaces A, B, C and S on one bridge
# (198.18.0.1-3 and .9). A and B run tolvanadvd in test mode, C runs it fed by
# bmrdsim; S runs no daemon but a read-only server (127.0.0.1:8080), one with
# --allow-alloc (:8081), a spoofed terminal whose texts are markup, and the
# browser. tests/system/web/browser_check.py drives the page and checks that
#   - it shows every node with its sources, and the search filters them;
#   - an allocation made by node A appears within 1 s, and a rename appears;
#   - a node that stops is marked stale, then gone; a lost server is marked;
#   - read-only: no control on the page and a forged POST is refused; with
#     --allow-alloc a click allocates and every node's browse shows the owner;
#   - the spoofed texts are shown as text and add no element to the page;
#   - 50 terminals of 64 sources each render, with the time it took.
#
# Usage: web_view.sh BUILD_DIR    prints PASS/FAIL/SKIP lines
# TOLVAN_WEB_SCREENSHOT=FILE keeps a PNG of the 50-terminal page.
# Runs inside private namespaces of its own (scripts/lab-lib.sh); exit 77: skipped.
set -uo pipefail

say() { printf '%s\n' "$*"; }
skip() { say "SKIP web_view: $*"; exit 77; }

HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lab-lib.sh
. "$HERE/../../scripts/lab-lib.sh"

BUILD=${1:-}
[ -n "$BUILD" ] || { say "usage: $0 BUILD_DIR" >&2; exit 2; }
# Debian's Selenium belongs to Debian's Python, whatever python3 comes first.
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
command -v chromium >/dev/null && command -v chromedriver >/dev/null &&
  "$PY" -c 'import selenium' 2>/dev/null ||
  skip "headless Chromium and Selenium are missing (scripts/deps.sh browser)"
for tool in ip stdbuf timeout unshare; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/deps.sh lab)"
done
BUILD=$(cd "$BUILD" && pwd) || exit 1
DAEMON=$BUILD/service/tolvanadvd
CTL=$BUILD/tools/tolvanctl
FAKE=$BUILD/tests/fake_terminals
for prog in "$DAEMON" "$BUILD/tools/bmrdsim" "$CTL" "$FAKE"; do
  [ -x "$prog" ] || { say "FAIL web_view: no $prog"; exit 1; }
done
if [ -z "${LAB_PRIVATE:-}" ]; then
  lab_can_go_private || skip "cannot make private namespaces: $(lab_private_refusal)"
  LAB_KEEP=${TOLVAN_SYSTEST_KEEP:+/tmp/tolvan-web-kept} lab_private "$0" "$BUILD"
fi
lab_private_setup || skip "cannot prepare the private namespaces: $LAB_FAILED failed"
WORK=$LAB_WORK
trap lab_teardown EXIT
trap 'exit 130' INT TERM

{ lab_ns_add bridge && lab_bridge bridge &&
  lab_ns_add a && lab_link bridge pa a 198.18.0.1/24 &&
  lab_ns_add b && lab_link bridge pb b 198.18.0.2/24 &&
  lab_ns_add c && lab_link bridge pc c 198.18.0.3/24 &&
  lab_ns_add s && lab_link bridge ps s 198.18.0.9/24; } ||
  { say "FAIL web_view: cannot build the network ($LAB_FAILED)"; exit 1; }
# The fake terminals' addresses (198.18.0.77, 198.18.1.x) are on the bridge's
# network too, so the servers' full-information requests have a route.
ip -n s addr add 198.18.1.254/24 dev eth0

write_c_script() {  # write_c_script NAME_OF_SOURCE_2
  cat >"$WORK/c.script" <<SCRIPT
SET NIC_IPADDR:198.18.0.3 ADTS:500
SRC 1 PSNM:"STUDIO C1" RTPA:239.192.3.1
SRC 2 PSNM:"$1" RTPA:239.192.3.2
SRC 3 PSNM:"STUDIO C3" RTPA:239.192.3.3
SCRIPT
}
write_c_script "STUDIO C2"

lab_start s serve-ro "$CTL" serve --interface 198.18.0.9 --stale 12 --age 24
echo "$LAB_LAST_PID" >"$WORK/serve-ro.pid"
lab_start s serve-rw "$CTL" serve --interface 198.18.0.9 --listen 127.0.0.1:8081 --allow-alloc
lab_start s spoof "$FAKE" --interface 198.18.0.9 --first 198.18.0.77 --markup --period 3 --seconds 900
lab_start a daemon-a "$DAEMON" -debug -testmode -testmode_INIP 198.18.0.1 -testmode_TxBCH 1
lab_start b daemon-b "$DAEMON" -debug -testmode -testmode_INIP 198.18.0.2 -testmode_TxBCH 17
lab_start c bmrdsim "$BUILD/tools/bmrdsim" "$WORK/c.script"
echo "$LAB_LAST_PID" >"$WORK/bmrdsim.pid"
lab_start c daemon-c "$DAEMON" -debug
echo "$LAB_LAST_PID" >"$WORK/daemon-c.pid"

# The actions the browser check asks for, as small scripts of their own.
cat >"$WORK/rename.sh" <<EOF2
kill -TERM \$(cat "$WORK/bmrdsim.pid"); sleep 0.5
cat >"$WORK/c.script" <<'S'
SET NIC_IPADDR:198.18.0.3 ADTS:500
SRC 1 PSNM:"STUDIO C1" RTPA:239.192.3.1
SRC 2 PSNM:"ON AIR C2" RTPA:239.192.3.2
SRC 3 PSNM:"STUDIO C3" RTPA:239.192.3.3
S
ip netns exec c "$BUILD/tools/bmrdsim" "$WORK/c.script" </dev/null >>"$WORK/bmrdsim2.log" 2>&1 &
EOF2
cat >"$WORK/stop-c.sh" <<EOF2
kill -INT \$(cat "$WORK/daemon-c.pid")
EOF2
cat >"$WORK/stop-serve.sh" <<EOF2
kill -INT \$(cat "$WORK/serve-ro.pid")
EOF2
cat >"$WORK/many.sh" <<EOF2
ip netns exec s "$FAKE" --interface 198.18.0.9 --first 198.18.1.1 --nodes 50 --sources 64 \
  --period 5 --seconds 300 </dev/null >>"$WORK/many.log" 2>&1 &
ip netns exec s "$CTL" serve --interface 198.18.0.9 --listen 127.0.0.1:8082 --no-resolve \
  </dev/null >>"$WORK/serve-many.log" 2>&1 &
EOF2

mkdir -p "$WORK/browser"
HOME=$WORK/browser ip netns exec s env TOLVAN_CTL="$CTL" TOLVAN_WORK="$WORK" \
  timeout 600 "$PY" "$HERE/web/browser_check.py"
rc=$?
if [ "$rc" != 0 ]; then
  for f in serve-ro serve-rw daemon-c spoof; do
    say "---- $f.log (last lines)"
    tail -n 5 "$WORK/$f.log"
  done
  [ -n "${TOLVAN_SYSTEST_KEEP:-}" ] || say "(TOLVAN_SYSTEST_KEEP=1 keeps the lab's files in /tmp/tolvan-web-kept)"
fi
# The background programs of many.sh and rename.sh end with the namespaces.
exit "$rc"
