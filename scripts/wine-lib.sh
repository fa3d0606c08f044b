# Shell library for running the Windows programs under Wine, headless, one
# Wine prefix and one wineserver per network namespace (Wine makes every
# socket in the namespace of its server, not of the calling process).
# Sourced by scripts/wine-run.sh, demo.sh and the system tests.
#
#   wine_found                   true when wine64 and wineserver are installed
#   wine_missing                 why not, in one line
#   wine_template [DIR]          makes the template prefix DIR once (about
#                                10 s) and prints its path; rebuilt when the
#                                Wine version changes; default DIR from
#                                TOLVAN_WINE_TEMPLATE, else
#                                $TOLVAN_WINDOWS_BUILD/wine-template (the one
#                                the test programs use), else
#                                ~/.cache/tolvan/wine-template
#   wine_prefix_up PREFIX TEMPLATE [LAUNCHER...]
#                                copies TEMPLATE to PREFIX (hard links, real
#                                copies of the files the server writes in
#                                place), starts its wineserver and wineboot
#                                through LAUNCHER (e.g. `ip netns exec NS`,
#                                nothing when the caller is inside the
#                                namespace already); services.log in PREFIX
#                                holds what Wine's background processes print
#   wine_run PREFIX PROGRAM ARGS...  runs a Windows program in PREFIX; its
#                                sockets are in the namespace of the server,
#                                wherever the caller is
#   wine_prefix_down PREFIX      kills its wineserver, removes its /tmp/wine-*
#                                folder and PREFIX
#   wine_teardown                wine_prefix_down for every prefix made
#
# DISPLAY is unset; WINEDEBUG is -all unless the caller set a channel.

WINE64=${WINE64:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver64}
export WINE64 WINESERVER
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installation prompt, no menu entries on this machine.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}
unset DISPLAY WAYLAND_DISPLAY
WINE_PREFIXES=()

wine_found() {
  [ -x "$WINE64" ] && [ -x "$WINESERVER" ]
}

wine_missing() {
  if [ ! -x "$WINE64" ]; then
    echo "$WINE64 is missing (Debian packages wine64 and wine: scripts/deps.sh windows)"
  elif [ ! -x "$WINESERVER" ]; then
    echo "$WINESERVER is missing (Debian package wine64: scripts/deps.sh windows)"
  fi
}

# The folder under /tmp where the server of PREFIX keeps its socket: Debian's
# Wine makes one at random per prefix and names it in PREFIX/wineserver.
wine_server_dir() {
  local name
  name=$(cat "$1/wineserver" 2>/dev/null) || return 1
  case $name in
    wine-?*) [[ $name != */* ]] && echo "/tmp/$name" ;;
    *) return 1 ;;
  esac
}

# Runs COMMAND inside a network and PID namespace of its own, so that the
# template's wineserver never sees a real network and never outlives it.
wine_private() {
  if [ "$(id -u)" = 0 ]; then
    unshare --net --pid --fork --kill-child "$@"
  else
    unshare --user --map-root-user --net --pid --fork --kill-child "$@"
  fi
}

wine_template_build() {  # wine_template_build DIR VERSION
  local dir=$1 version=$2 new="$1.new"
  rm -rf "$new"
  mkdir -p "$new" || return 1
  # No crash debugger: a program that crashes ends at once with the
  # exception's code as its exit status (with winedbg attached the status
  # can come out as 0, a crash reported as success).
  if ! WINEPREFIX=$new wine_private sh -c '
    exec </dev/null >"$WINEPREFIX/../wine-template.log" 2>&1
    "$WINE64" wineboot -i &&
      "$WINE64" reg add "HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug" \
        /v Debugger /d "" /f &&
      "$WINESERVER" -w'; then
    echo "wine-lib: wineboot -i failed (see $(dirname "$dir")/wine-template.log)" >&2
    rm -rf "$new"
    return 1
  fi
  local server
  server=$(wine_server_dir "$new") && rm -rf "$server"
  # Each copy gets a server folder of its own.
  rm -f "$new/wineserver"
  echo "$version" >"$new/.tolvan-wine-version"
  rm -rf "$dir"
  mv "$new" "$dir"
}

wine_template() {
  local dir=${1:-${TOLVAN_WINE_TEMPLATE:-}}
  if [ -z "$dir" ] && [ -n "${TOLVAN_WINDOWS_BUILD:-}" ]; then
    dir=$TOLVAN_WINDOWS_BUILD/wine-template
  fi
  dir=${dir:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvan/wine-template}
  local version
  # The Wine version, and the layout of the template this file makes.
  version="$("$WINE64" --version 2>/dev/null) tolvan-template-2" || {
    echo "wine-lib: $WINE64 does not run" >&2
    return 1
  }
  mkdir -p "$(dirname "$dir")" || return 1
  (
    flock 9
    [ "$(cat "$dir/.tolvan-wine-version" 2>/dev/null)" = "$version" ] ||
      wine_template_build "$dir" "$version"
  ) 9>"$dir.lock" || return 1
  echo "$dir"
}

wine_prefix_up() {  # wine_prefix_up PREFIX TEMPLATE [LAUNCHER...]
  local prefix=$1 template=$2
  shift 2
  WINE_PREFIXES+=("$prefix")
  [ -e "$prefix" ] && { echo "wine-lib: $prefix exists" >&2; return 1; }
  # Hard links, which cost nothing; the registry and the .ini files are
  # written in place, so they are real copies.
  cp -al "$template" "$prefix" 2>/dev/null || cp -a "$template" "$prefix" || return 1
  local f
  for f in "$template"/*.reg "$template"/drive_c/windows/*.ini; do
    [ -f "$f" ] && cp --remove-destination "$f" "${prefix}${f#"$template"}"
  done
  # The server first, with nothing of ours open: Wine's background processes
  # inherit the output of the first Wine process, and wineboot is that one.
  WINEPREFIX=$prefix "$@" "$WINESERVER" -p </dev/null >/dev/null 2>&1 || return 1
  WINEPREFIX=$prefix "$@" "$WINE64" wineboot </dev/null >"$prefix/services.log" 2>&1
}

wine_run() {  # wine_run PREFIX PROGRAM ARGS...
  local prefix=$1
  shift
  WINEPREFIX=$prefix "$WINE64" "$@"
}

wine_prefix_down() {
  local prefix=$1 server
  [ -d "$prefix" ] || return 0
  server=$(wine_server_dir "$prefix")
  WINEPREFIX=$prefix "$WINESERVER" -k >/dev/null 2>&1
  # -k has waited for the server to end.
  [ -n "$server" ] && rm -rf "$server"
  rm -rf "$prefix"
}

wine_teardown() {
  local p
  for p in "${WINE_PREFIXES[@]}"; do
    wine_prefix_down "$p"
  done
  WINE_PREFIXES=()
}
