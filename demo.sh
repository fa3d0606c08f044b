#!/usr/bin/env bash
# Builds the daemon and runs it on a self-contained default: in test mode (no
# routing daemon; eight made-up sources), with its advertisement, spy and dump
# output, inside a private network namespace of its own with only loopback, so
# it joins the advertisement group on 127.0.0.1, sends its adverts there and
# hears them itself. Nothing reaches a real network.
#
#   ./demo.sh [SECONDS]     run for SECONDS (default 20), then stop with Ctrl+C
#
# Needs root (or unprivileged user namespaces, then run through unshare -r).
set -euo pipefail
cd "$(dirname "$0")"
seconds=${1:-20}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tolvanadvd >/dev/null

echo "tolvanadvd in test mode for ${seconds} s, in a private network (loopback only)."
echo "The first advert goes out when its first time slot comes, within about 10 s."
exec unshare -n bash -c '
  set -e
  ip link set lo up
  ip link set lo multicast on
  ip route add 224.0.0.0/4 dev lo
  build/service/tolvanadvd -debug -testmode -testmode_INIP 127.0.0.1 -m -dadv -dspy &
  daemon=$!
  sleep "$1"
  kill -INT "$daemon"
  wait "$daemon"
' demo "$seconds"
