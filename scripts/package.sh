#!/usr/bin/env bash
# Builds the Debian packages: configures build-pkg/ for the prefix /usr with
# only the daemon and its tools and Debian's hardening build flags, builds it,
# runs `cpack -G DEB` (tolvanadvd and tolvan-wireshark) and lintian on both.
# Prints the path of the dissector's package, then on its last line the path
# of the daemon's package.
#
#   scripts/package.sh [BUILD_DIR]      (default build-pkg)
set -uo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-pkg}
scripts/deps.sh build tools package || exit 1
mkdir -p "$dir"
{
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DTOLVAN_TESTS=OFF -DTOLVAN_BENCH=OFF -DTOLVAN_DPKG_BUILDFLAGS=ON &&
    cmake --build "$dir" -j"$(nproc)" &&
    rm -f "$dir"/*.deb &&
    (cd "$dir" && cpack -G DEB)
} >"$dir/package.log" 2>&1 || {
  tail -n 30 "$dir/package.log" >&2
  echo "package.sh: the package could not be built (log: $dir/package.log)" >&2
  exit 1
}
deb=$(ls "$dir"/tolvanadvd_*.deb)
ws=$(ls "$dir"/tolvan-wireshark_*.deb)
# lintian says it would rather not run as root; the packages are only read.
# Its informational tags are shown too: the hardening ones are among them.
for pkg in "$ws" "$deb"; do
  echo "lintian $(basename "$pkg"):"
  report=$(lintian --fail-on error --display-info "$pkg" 2>&1)
  rc=$?
  grep -v 'running with root privileges' <<<"$report"
  [ "$rc" = 0 ] || { echo "package.sh: lintian found errors" >&2; exit 1; }
  if grep -q ' hardening-' <<<"$report"; then
    echo "package.sh: lintian finds a program built without Debian's hardening flags" >&2
    exit 1
  fi
done
realpath "$ws" "$deb"
