#!/usr/bin/env bash
# Builds the daemon and runs its main job on a self-contained default.
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tolvanadvd
exec build/service/tolvanadvd "$@"
