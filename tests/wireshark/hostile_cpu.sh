#!/usr/bin/env bash
# The dissector's CPU on hostile captures: 100 maximum-size packets of one
# 32,000-element array each, and 100 of 8,000 fields each (craft_pcap
# --hostile-arrays / --hostile-fields). Each capture is decoded by tshark
# without the dissector (the baseline: IP and UDP only) and with it, once for
# the Info column only (what a live capture computes for every packet) and
# once with the whole tree (-V, what the packet details show); the figure is
# the median of RUNS runs of user + system CPU seconds; the dissector's own
# share is that minus the baseline of the same run, and the ratio is with /
# without.
#
# A measurement, not a test: it prints figures and checks nothing.
# Usage: hostile_cpu.sh CRAFT_PCAP [LUA_FILE] [RUNS]
#        (LUA_FILE defaults to wireshark/tolvan.lua, RUNS to 5)
set -euo pipefail

CRAFT=${1:?usage: hostile_cpu.sh CRAFT_PCAP [LUA_FILE] [RUNS]}
HERE=$(cd "$(dirname "$0")" && pwd)
LUA=${2:-$HERE/../../wireshark/tolvan.lua}
RUNS=${3:-5}

WORK=$(mktemp -d /tmp/tolvan-hostile.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK XDG_CONFIG_HOME=$WORK/.config
"$CRAFT" --hostile-arrays "$WORK/arrays.pcap"
"$CRAFT" --hostile-fields "$WORK/fields.pcap"

# cpu ARGS...: user + system seconds of one tshark run.
cpu() {
  /usr/bin/time -f '%U %S' -o "$WORK/time" tshark -n "$@" >/dev/null 2>"$WORK/stderr"
  awk '{ printf "%.2f\n", $1 + $2 }' "$WORK/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-8s %-6s %9s %9s %9s %6s\n' capture view without with dissector ratio
for capture in arrays fields; do
  for view in info tree; do
    extra=()
    [ "$view" == tree ] && extra=(-V)
    without=$(for _ in $(seq "$RUNS"); do cpu -r "$WORK/$capture.pcap" "${extra[@]}"; done | median)
    with=$(for _ in $(seq "$RUNS"); do
      cpu -r "$WORK/$capture.pcap" -X lua_script:"$LUA" "${extra[@]}"
    done | median)
    awk -v c="$capture" -v v="$view" -v a="$without" -v b="$with" \
      'BEGIN { printf "%-8s %-6s %8.2fs %8.2fs %8.2fs %6.1f\n", c, v, a, b, b - a, b / a }'
  done
done
