#!/usr/bin/env bash
# The one list of Debian packages the project needs, by purpose, and their
# installation. Usage: scripts/deps.sh [GROUP...] (default: every group).
# As root it installs what is missing through the machine's apt sources.
set -euo pipefail

declare -A groups=(
  [build]="cmake ninja-build g++ pkg-config scdoc libsodium-dev liburing-dev"
  [tools]="libcli11-dev nlohmann-json3-dev libcpp-httplib-dev"
  [lab]="iproute2 util-linux procps socat tcpdump"
  [test]="libgtest-dev libgmock-dev libbenchmark-dev jq libseccomp-dev"
  [system]="debootstrap systemd-container"
  [package]="dpkg-dev file lintian man-db"
  [fuzz]="clang libclang-rt-14-dev"
  [wireshark]="tshark jq"
  [browser]="chromium chromium-driver python3-selenium"
  [windows]="g++-mingw-w64-x86-64-posix wine64 wine nsis libgtest-dev libgmock-dev scdoc groff-base"
)

want=("$@")
[ ${#want[@]} -gt 0 ] || want=("${!groups[@]}")
pkgs=()
for g in "${want[@]}"; do
  [ -n "${groups[$g]+x}" ] || { echo "deps.sh: unknown group $g" >&2; exit 64; }
  for p in ${groups[$g]}; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || pkgs+=("$p")
  done
done
[ ${#pkgs[@]} -gt 0 ] || exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages (${want[*]}): ${pkgs[*]}" >&2
  echo "as root run: apt-get install -y ${pkgs[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# Wireshark's package asks whether non-root users may capture; answer no
# beforehand, so the installation never stops to ask.
if [[ " ${pkgs[*]} " == *" tshark "* ]]; then
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
fi
apt-get update
apt-get install -y --no-install-recommends "${pkgs[@]}"
