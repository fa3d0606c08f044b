#!/usr/bin/env bash
# Builds the Debian package: configures build-pkg/ for the prefix /usr with
# only the daemon and its tools, builds it, runs `cpack -G DEB` and lintian.
# Prints the path of the package on its last line.
#
#   scripts/package.sh [BUILD_DIR]      (default build-pkg)
set -uo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-pkg}
scripts/deps.sh build tools package || exit 1
mkdir -p "$dir"
{
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DTOLVAN_TESTS=OFF -DTOLVAN_BENCH=OFF &&
    cmake --build "$dir" -j"$(nproc)" &&
    rm -f "$dir"/*.deb &&
    (cd "$dir" && cpack -G DEB)
} >"$dir/package.log" 2>&1 || {
  tail -n 30 "$dir/package.log" >&2
  echo "package.sh: the package could not be built (log: $dir/package.log)" >&2
  exit 1
}
deb=$(ls "$dir"/tolvanadvd_*.deb)
# lintian says it would rather not run as root; the package is only read.
echo "lintian $(basename "$deb"):"
report=$(lintian --fail-on error "$deb" 2>&1)
rc=$?
grep -v 'running with root privileges' <<<"$report"
[ "$rc" = 0 ] || { echo "package.sh: lintian found errors" >&2; exit 1; }
realpath "$deb"
