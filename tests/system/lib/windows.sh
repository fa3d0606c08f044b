# What the Windows system tests share, sourced by tests/system/windows_*.sh:
# whether this machine can build and run the Windows programs, and the cross
# build (cmake/mingw-w64.cmake) they run.
#
#   win_missing          prints why the Windows programs cannot be built or
#                        run here, in one line; nothing when they can
#   win_build ROOT DIR [TARGET...]
#                        configures DIR as the cross build when it is not
#                        one yet and brings it (or only TARGETs) up to
#                        date (output in DIR/system-test-build.log); false
#                        when that fails
#   win_poll SECONDS COMMAND...  polls COMMAND until it succeeds, for at
#                        most SECONDS by the clock
#
# TOLVAN_WINDOWS_BUILD names the cross build (default: build-win in the tree).

win_missing() {
  local what
  for what in x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix makensis:nsis \
    /usr/lib/wine/wine64:wine64 /usr/lib/wine/wineserver:wine64 cpack:cmake scdoc:scdoc \
    groff:groff-base; do
    command -v "${what%%:*}" >/dev/null || {
      echo "${what%%:*} is missing (scripts/deps.sh windows installs Debian package ${what#*:})"
      return 0
    }
  done
}

win_build() {
  local root=$1 dir=$2 launcher=() targets=()
  shift 2
  [ $# -eq 0 ] || targets=(--target "$@")
  mkdir -p "$dir" || return 1
  command -v ccache >/dev/null &&
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  if ! grep -q '^CMAKE_TOOLCHAIN_FILE:.*mingw-w64.cmake' "$dir/CMakeCache.txt" 2>/dev/null; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >"$dir/system-test-build.log" 2>&1 || return 1
  fi
  cmake --build "$dir" -j"$(nproc)" "${targets[@]}" >>"$dir/system-test-build.log" 2>&1
}

# win_poll SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds or
# SECONDS have passed (by the clock: a Wine command itself takes a while).
win_poll() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}
