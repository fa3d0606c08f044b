#!/usr/bin/env bash
# The layer diagram of docs/architecture.md, made from the tree itself: for
# each layer folder, bottom up, its CMake library and the layers below it
# that its files include (counted from the #include lines), with the Debian
# libraries its CMakeLists.txt links. Prints the diagram as text.
#
#   scripts/architecture.sh           print the diagram
#   scripts/architecture.sh --check   print it; exit 1 when an include points
#                                     up the stack or to a folder not in it
#
# docs/architecture.md holds the output between its "diagram" markers;
# tests/system/docs_check.sh fails when the two differ.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case ${1:-} in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 64 ;;
esac

# Bottom up. tools/ctl is tolvanctl's library; tools/ holds the programs.
layers=(platform rudp state advert alloc core service tools/ctl tools)

# The files of one layer (tools/ without its ctl/ folder).
files_of() {
  if [ "$1" = tools ]; then
    ls tools/*.cc
  else
    ls "$1"/*.cc "$1"/*.h 2>/dev/null
  fi
}

index_of() {
  local i
  for i in "${!layers[@]}"; do
    [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}

# The CMake library a folder builds, and the programs it adds.
library_of() {
  local cm=$1/CMakeLists.txt
  [ "$1" = tools/ctl ] && cm=tools/CMakeLists.txt
  case $1 in
    tools) echo "tolvanctl, bmrdsim" ;;
    tools/ctl) echo "tolvan_ctl" ;;
    service) echo "tolvan_service + tolvanadvd" ;;
    *) sed -nE 's/^ *(tolvan_library|add_library)\((tolvan_[a-z]+).*/\2/p' "$cm" | head -n 1 ;;
  esac
}

# The Debian libraries a folder's CMakeLists.txt finds for itself.
system_libs_of() {
  local cm=$1/CMakeLists.txt
  [ "$1" = tools/ctl ] && cm=tools/CMakeLists.txt
  [ "$1" = tools ] && { echo "CLI11"; return; }
  {
    sed -nE 's/^ *pkg_check_modules\([A-Z_]+ REQUIRED IMPORTED_TARGET ([a-z0-9_-]+)\).*/\1/p' "$cm"
    [ "$1" = tools/ctl ] && echo "nlohmann-json"
    return 0
  } | paste -sd ' ' -
}

# "layer included-layer" for every include of a layer's files, once each.
pairs=$(
  for layer in "${layers[@]}"; do
    files_of "$layer" | xargs grep -h '^#include "' | sed -E 's/^#include "([^"]+)".*/\1/' |
      awk -v from="$layer" '/\// { to = $0; if (to ~ /^tools\/ctl\//) to = "tools/ctl"; else sub(/\/.*/, "", to);
                                if (to != from) print from, to }'
  done | sort -u
)

bad=0
rows=()
for ((i = ${#layers[@]} - 1; i >= 0; i--)); do
  layer=${layers[$i]}
  below=()
  for to in $(awk -v from="$layer" '$1 == from { print $2 }' <<<"$pairs"); do
    j=$(index_of "$to")
    if [ "$j" -lt 0 ] || [ "$j" -gt "$i" ]; then
      echo "architecture: $layer/ includes from $to/, which is not below it" >&2
      bad=1
      continue
    fi
    below+=("$to")
  done
  uses="${below[*]+"${below[*]}"}"
  libs=$(system_libs_of "$layer")
  [ -n "$libs" ] && uses="${uses:+$uses; }$libs"
  rows+=("$(printf '%-10s %-28s includes %s' "$layer/" "$(library_of "$layer")" "${uses:-nothing of ours}")")
done

echo "tests/ bench/ fuzz/   on top of everything (tolvan_all, tolvan_ctl)"
for ((k = 0; k < ${#rows[@]}; k++)); do
  echo "  |"
  echo "${rows[$k]}"
done
echo "  |"
echo "the system: libc, Linux (poll, recvmmsg, io_uring, abstract sockets), systemd;"
echo "            or Windows (Windows Sockets 2, kernel events, registry, SCM, event log)"

[ "$check" -eq 0 ] || exit "$bad"
