#!/usr/bin/env bash
# The documents against the programs: every command that README.md,
# CONTRIBUTING.md and docs/*.md show (shell blocks, "$ " lines of transcripts,
# inline code that starts with one of our programs) and every example of the
# man pages must still exist with the options shown, so the documents cannot
# drift silently from the programs. Checked per program:
#   tolvanctl, tolvanadvd, bmrdsim, build/bench/*   each option shown appears
#       in the program's own help (a benchmark without --help: in its
#       sources; tolvanctl: the subcommand must be listed
#       and its --help name the option; tolvanadvd: "-?" for the verbs and
#       "-debug --help" for the options, plus the few options its usage text
#       leaves out, listed below);
#   ./demo.sh, ./test.sh, scripts/*.sh, fuzz/*.sh, tests/**.sh   the script
#       exists and names each option shown (read, never run: test.sh takes
#       no --help); scripts/deps.sh also knows each group named;
#   build/...   the program was built;
#   cmake -DTOLVAN_X   the build knows TOLVAN_X;  ctest -R/-L   tests match.
# Beside the commands: every TOLVAN_* variable the documents name is used
# somewhere in the code, every relative link leads to a file, and the
# diagram of docs/architecture.md is what scripts/architecture.sh prints.
# First, a small fixture of faults must all be caught, so that a checker
# that has stopped finding anything cannot pass.
#
# Usage: docs_check.sh BUILD_DIR    prints PASS/FAIL/SKIP lines; exit 77:
# skipped. Needs no network; runs the programs only for their help (and
# ctest -N to list tests).
set -uo pipefail

say() { printf '%s\n' "$*"; }
skip() { say "SKIP docs_check: $*"; exit 77; }

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-}
[ -n "$BUILD" ] || { say "usage: $0 BUILD_DIR" >&2; exit 2; }
BUILD=$(cd "$BUILD" 2>/dev/null && pwd) || skip "no build directory $1"
cd "$ROOT" || exit 1
for prog in service/tolvanadvd tools/tolvanctl tools/bmrdsim; do
  [ -x "$BUILD/$prog" ] || skip "$BUILD/$prog is not built"
done

# A build made without benchmarks (or tests) cannot answer for their
# commands; those are then left unchecked, and the last line says so.
built() { ! grep -q "^$1:BOOL=OFF" "$BUILD/CMakeCache.txt" 2>/dev/null; }
unchecked=()
built TOLVAN_BENCH || unchecked+=("benchmark commands (built without TOLVAN_BENCH)")
built TOLVAN_TESTS || unchecked+=("ctest commands (built without TOLVAN_TESTS)")

# Options the daemon takes that its usage text (which keeps the wording it
# has always had) does not list.
TOLVANADVD_UNLISTED=(-hex -help --help -? ?)

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
errors=() # "where: what" of every fault found by the checks below
fail() { errors+=("$1: $2"); }

# ---- extraction ---------------------------------------------------------

# The awk functions both extractions share: ours() tells a command of one of
# our programs; emit() prints "FILE:LINE<TAB>COMMAND" for each simple command
# of a line, with quoted text and command substitutions blanked to Q (they
# are arguments, not options), the comment cut off, and the line split at
# pipes and lists.
AWK_COMMON='
  function ours(t) {
    sub(/^\$ /, "", t); sub(/^sudo /, "", t)
    return t ~ /^(ctest |tolvanctl|tolvanadvd|bmrdsim|daemon_bench|\.\/demo\.sh|\.\/test\.sh|scripts\/|fuzz\/|tests\/|build\/|bash tests\/|\/usr\/(local\/)?s?bin\/tolvan)/
  }
  function emit(line, t,   n, parts, i) {
    sub(/^\$ /, "", t)
    gsub(/\$\([^)]*\)/, "Q", t); gsub(/"[^"]*"/, "Q", t); gsub(/'\''[^'\'']*'\''/, "Q", t)
    sub(/(^|[ \t])#.*$/, "", t)
    gsub(/ \| |;|&&|\|\|/, "\n", t)
    n = split(t, parts, "\n")
    for (i = 1; i <= n; i++) if (parts[i] ~ /[^ \t]/) printf "%s:%d\t%s\n", file, line, parts[i]
  }
'

# The commands a markdown file shows: every line of a sh/bash/shell/console
# block; in a block without a language, the "$ " lines and the lines that
# start with one of our programs; and the inline code spans (joined across
# line breaks) that start with one of our programs.
extract_markdown() {
  awk -v file="$1" "$AWK_COMMON"'
    function spans(text, line,   n, parts, i) {
      n = split(text, parts, "`")
      for (i = 2; i <= n; i += 2) if (ours(parts[i])) emit(line, parts[i])
    }
    function flush() { if (para != "") spans(para, start); para = "" }
    /^[ \t]*```/ {
      if (!fence) { flush(); fence = 1; lang = $0; sub(/^[ \t]*```/, "", lang); next }
      fence = 0; next
    }
    fence {
      t = $0; sub(/^[ \t]+/, "", t)
      if (lang ~ /^(sh|bash|shell|console)$/) { if (t !~ /^#/) emit(NR, t) }
      else if (lang == "" && (t ~ /^\$ / || ours(t))) emit(NR, t)
      next
    }
    /^[ \t]*$/ { flush(); next }
    { if (para == "") start = NR; para = para " " $0 }
    END { flush() }
  ' "$1"
}

# The examples of a man page (scdoc): lines of its EXAMPLE(S) section that
# start with one of our programs, and "$ " lines of transcripts anywhere.
extract_manpage() {
  awk -v file="$1" "$AWK_COMMON"'
    /^# / { inex = ($0 ~ /^# EXAMPLES?$/); next }
    {
      t = $0; sub(/^[ \t]+/, "", t); sub(/\+\+$/, "", t)
      if ((inex && ours(t)) || (t ~ /^\$ / && ours(t))) emit(NR, t)
    }
  ' "$1"
}

# ---- the programs' help, asked once each --------------------------------

declare -A HELP=() # KEY -> " " and the help text; empty when there is none
# help_of KEY: the help text of a program (or "tolvanctl:SUB") into HELP;
# false when the program cannot give it.
help_of() {
  local key=$1
  if [ -z "${HELP[$key]+x}" ]; then
    local text="" rc=0
    case $key in
      tolvanctl) text=$("$BUILD/tools/tolvanctl" --help 2>&1) || rc=1 ;;
      tolvanctl:*)
        # CLI11 answers --help after an unknown word with the general help,
        # so the subcommand must be listed there first.
        if help_of tolvanctl && [[ ${HELP[tolvanctl]} == *$'\n'"  ${key#tolvanctl:} "* ]]; then
          text=$("$BUILD/tools/tolvanctl" "${key#tolvanctl:}" --help 2>&1) || rc=1
        else
          rc=1
        fi
        ;;
      tolvanadvd)
        # The verbs, then the options of the debug run; a private key store
        # and no system log, though asking for help touches neither.
        text=$(
          export TOLVAN_KEYSTORE_ROOT=$WORK/keys TOLVAN_SYSLOG_SOCKET=$WORK/no-syslog
          timeout 10 "$BUILD/service/tolvanadvd" -? &&
            timeout 10 "$BUILD/service/tolvanadvd" -debug --help </dev/null
        ) || rc=1
        text+=" ${TOLVANADVD_UNLISTED[*]}"
        ;;
      bmrdsim)
        text=$("$BUILD/tools/bmrdsim" --help 2>&1)
        [[ $text == usage:* ]] || rc=1
        ;;
      bench/daemon_bench | bench/bench_*)
        # daemon_bench prints its usage with status 2; the Google Benchmark
        # programs list their flags.
        [ -x "$BUILD/$key" ] && text=$(timeout 10 "$BUILD/$key" --help 2>&1)
        [[ $text == *usage:* || $text == *--benchmark_filter* ]] || rc=1
        ;;
      bench/*)
        # Other benchmarks take no --help (they would run): their sources,
        # whose header names the options, stand in for it.
        local name=${key#bench/}
        if [ -x "$BUILD/$key" ]; then
          text=$(cat bench/"$name".cc bench/"$name"/*.cc 2>/dev/null) || true
        fi
        [ -n "$text" ] || rc=1
        ;;
      *) rc=1 ;;
    esac
    if [ $rc = 0 ]; then HELP[$key]=" $text"; else HELP[$key]=""; fi
  fi
  [ -n "${HELP[$key]}" ]
}

# has_word TEXT WORD: WORD stands in TEXT as a word of its own, so -t is not
# found in -ttl (WORD holds letters, digits, '-', '_' and '?').
has_word() {
  local re=${2//\?/\\?}
  [[ $1 =~ [^A-Za-z0-9_-]${re}([^A-Za-z0-9_-]|$) ]]
}

# ---- the checks of one command ------------------------------------------

# The options among a command's arguments, into OPTS: "--json|--parsable"
# and "[--watch]" give their options; "--age=5" gives --age.
options_in() {
  OPTS=()
  local w o
  for w in "$@"; do
    w=${w#[}
    w=${w%]}
    for o in ${w//|/ }; do
      o=${o%%=*}
      [[ $o == -* && $o != - && $o != -- && ! $o =~ ^-[0-9] ]] && OPTS+=("$o")
    done
  done
  return 0
}

check_help_options() { # WHERE KEY ARGS...
  local where=$1 key=$2 o
  shift 2
  if ! help_of "$key"; then
    fail "$where" "${key/:/ } does not exist (or its --help fails)"
    return
  fi
  options_in "$@"
  for o in "${OPTS[@]+"${OPTS[@]}"}"; do
    has_word "${HELP[$key]}" "$o" || fail "$where" "${key/:/ } has no option $o"
  done
}

check_tolvanctl() { # WHERE ARGS...
  local where=$1
  shift
  local sub=${1:-}
  if [ -n "$sub" ] && [[ $sub != -* ]]; then
    shift
    local one
    for one in ${sub//|/ }; do
      check_help_options "$where" "tolvanctl:$one" "$@"
    done
  else
    check_help_options "$where" tolvanctl "$@"
  fi
}

check_script() { # WHERE PATH ARGS...
  local where=$1 path=${2#./}
  shift 2
  if [ ! -f "$path" ]; then
    fail "$where" "no script $path"
    return
  fi
  local text o
  text=$(<"$path")
  options_in "$@"
  for o in "${OPTS[@]+"${OPTS[@]}"}"; do
    [[ $text == *"$o"* ]] || fail "$where" "$path has no option $o"
  done
  if [ "$path" = scripts/deps.sh ]; then
    local g
    for g in "$@"; do
      [[ $g =~ ^[a-z]+$ ]] || continue
      [[ $text == *"[$g]="* ]] || fail "$where" "scripts/deps.sh has no group $g"
    done
  fi
}

BUILD_TEXT=$(cat CMakeLists.txt cmake/*.cmake ./*/CMakeLists.txt 2>/dev/null)
check_cmake() { # WHERE ARGS...
  local where=$1 w
  shift
  for w in "$@"; do
    [[ $w =~ ^-D(TOLVAN_[A-Z_]+)= ]] || continue
    [[ $BUILD_TEXT == *"${BASH_REMATCH[1]}"* ]] || fail "$where" "the build has no ${BASH_REMATCH[1]}"
  done
}

check_ctest() { # WHERE ARGS...
  local where=$1 w flag=""
  shift
  for w in "$@"; do
    if [ "$flag" = -R ] || [ "$flag" = -L ]; then
      # Capitals alone (NAME) stand for any test.
      if [[ ! $w =~ ^[A-Z_]+$ ]] &&
        ! ctest --test-dir "$BUILD" -N "$flag" "$w" 2>/dev/null | grep -q 'Total Tests: [1-9]'; then
        fail "$where" "ctest $flag $w matches no test"
      fi
    fi
    flag=$w
  done
}

# A path that stands for many: a part in capitals (tests/NAME/,
# tests/system/NAME.sh) or a wildcard.
placeholder() {
  [[ $1 == *'*'* || /$1/ =~ /[A-Z_]+(\.[a-z]+)?/ ]]
}

# One simple command, as extract_* print it.
check_simple() { # WHERE TEXT
  local where=$1 words
  read -ra words <<<"$2"
  while [ ${#words[@]} -gt 0 ] && [[ ${words[0]} == sudo || ${words[0]} =~ ^[A-Z_]+=.*$ ]]; do
    words=("${words[@]:1}")
  done
  [ ${#words[@]} -gt 0 ] || return 0
  if [ "${words[0]}" = bash ] && [ ${#words[@]} -gt 1 ]; then
    words=("${words[@]:1}")
  fi
  local prog=${words[0]}
  local args=("${words[@]:1}")
  case $prog in
    tolvanctl | */tolvanctl) check_tolvanctl "$where" "${args[@]}" ;;
    tolvanadvd | */tolvanadvd) check_help_options "$where" tolvanadvd "${args[@]}" ;;
    bmrdsim | */bmrdsim) check_help_options "$where" bmrdsim "${args[@]}" ;;
    daemon_bench | build/bench/*)
      built TOLVAN_BENCH && check_help_options "$where" "bench/${prog##*/}" "${args[@]}"
      ;;
    build/*)
      placeholder "$prog" || [ -x "$BUILD/${prog#build/}" ] || fail "$where" "$prog is not built"
      ;;
    ./*.sh | scripts/*.sh | fuzz/*.sh | tests/*.sh)
      placeholder "$prog" || check_script "$where" "$prog" "${args[@]}"
      ;;
    scripts/* | fuzz/* | tests/* | ./*)
      placeholder "$prog" || [ -e "${prog#./}" ] || fail "$where" "no $prog"
      ;;
    cmake) check_cmake "$where" "${args[@]}" ;;
    ctest) built TOLVAN_TESTS && check_ctest "$where" "${args[@]}" ;;
  esac
}

# ---- the checks of one document -----------------------------------------

# Every relative link of a markdown file leads to a file or folder.
check_links() { # FILE
  local file=$1 dir target
  dir=$(dirname "$file")
  while read -r target; do
    target=${target%%#*}
    [ -n "$target" ] || continue
    [ -e "$dir/$target" ] || fail "$file" "the link to $target leads nowhere"
  done < <(grep -oE '\]\([^)]+\)' "$file" | sed -E 's/^\]\(//; s/\)$//' | grep -vE '^[a-z]+:')
}

# Every TOLVAN_* name a document mentions is used in the code or the build
# (this check's own fixture aside).
CODE_VARIABLES=" $(
  grep -rhoEs --include='*.cc' --include='*.h' --include='*.sh' --include='CMakeLists.txt' \
    --include='*.cmake' --exclude=docs_check.sh -- 'TOLVAN_[A-Z][A-Z_]*[A-Z]' platform rudp state \
    advert alloc core service tools tests bench fuzz scripts cmake wireshark packaging \
    CMakeLists.txt test.sh demo.sh | sort -u | tr '\n' ' '
) "
check_variables() { # FILE
  local file=$1 name
  for name in $(grep -oE 'TOLVAN_[A-Z][A-Z_]*[A-Z]' "$file" | sort -u); do
    [[ $CODE_VARIABLES == *" $name "* ]] || fail "$file" "no code uses $name"
  done
}

check_document() { # FILE
  local file=$1 where text
  local extract=extract_markdown
  [[ $file == *.scd ]] && extract=extract_manpage
  while IFS=$'\t' read -r where text; do
    check_simple "$where" "$text"
  done < <("$extract" "$file")
  [[ $file == *.md ]] && check_links "$file"
  check_variables "$file"
}

check_diagram() {
  local doc=docs/architecture.md
  [ -f "$doc" ] || { fail "$doc" "missing"; return; }
  if ! scripts/architecture.sh --check >"$WORK/diagram" 2>"$WORK/diagram.err"; then
    fail scripts/architecture.sh "$(head -n 3 "$WORK/diagram.err")"
  fi
  awk '/<!-- diagram:/ { on = 1; next } /<!-- end diagram -->/ { on = 0 } on && !/^```/' "$doc" \
    >"$WORK/diagram.doc"
  diff -u "$WORK/diagram.doc" "$WORK/diagram" >"$WORK/diagram.diff" ||
    fail "$doc" "the diagram differs from what scripts/architecture.sh prints: $(grep -E '^[-+][^-+]' "$WORK/diagram.diff" | head -n 4 | tr '\n' ' ')"
}

# The table of package groups in CONTRIBUTING.md names every group of
# scripts/deps.sh with the same packages, and no other group.
sorted_words() {  # TEXT: its words sorted, on one line
  local words
  read -ra words <<<"$1"
  printf '%s\n' "${words[@]}" | sort | paste -sd ' ' -
}
check_package_table() {
  local doc=CONTRIBUTING.md group pkgs
  declare -A listed=()
  while IFS='|' read -r _ group pkgs _; do
    group=${group// /}
    [[ $group =~ ^[a-z]+$ && $group != group ]] || continue
    listed[$group]=$(sorted_words "$pkgs")
  done < <(grep -E '^\| [a-z]+ \| ' "$doc")
  while read -r group pkgs; do
    pkgs=$(sorted_words "$pkgs")
    if [ -z "${listed[$group]+x}" ]; then
      fail "$doc" "the package table lacks the group $group of scripts/deps.sh ($pkgs)"
    elif [ "${listed[$group]}" != "$pkgs" ]; then
      fail "$doc" "the package table's group $group lists ${listed[$group]}; scripts/deps.sh has $pkgs"
    fi
    unset "listed[$group]"
  done < <(sed -nE 's/^ *\[([a-z]+)\]="([^"]*)".*/\1 \2/p' scripts/deps.sh)
  for group in "${!listed[@]}"; do
    fail "$doc" "the package table names the group $group, which scripts/deps.sh does not have"
  done
}

# report NAME: PASS, or FAIL with every fault found since errors was emptied.
status=0
report() {
  if [ ${#errors[@]} -eq 0 ]; then
    say "PASS docs_check: $1"
  else
    say "FAIL docs_check: $1"
    printf '  %s\n' "${errors[@]}"
    status=1
  fi
  errors=()
}

# ---- the fixture: each of its faults must be found ----------------------

mkdir -p "$WORK/fixture"
cat >"$WORK/fixture/faults.md" <<'FIXTURE'
Good ones: `tolvanctl browse --watch --json` and `tolvanadvd -debug -testmode -hex`.

```sh
tolvanctl browse --no-such-option           # an option tolvanctl lacks
tolvanctl nosuchcommand --json              # a subcommand that does not exist
tolvanadvd -debug -no-such-switch           # a daemon option that does not exist
scripts/no-such-script.sh                   # a script that does not exist
./demo.sh --no-such-flag                    # an option the script lacks
scripts/deps.sh build nosuchgroup           # a group deps.sh lacks
cmake -S . -B build -DTOLVAN_NOT_AN_OPTION=ON  # a build option that does not exist
tolvanctl browse --timeout 3 | grep -q 'a --b' && tolvanctl alloc|renew 198.18.0.2 1 --owner 1
```

Run it with `TOLVAN_NO_SUCH_VARIABLE=1` and read [this](no-such-file.md).
FIXTURE
expected=(
  "tolvanctl browse has no option --no-such-option"
  "tolvanctl nosuchcommand does not exist"
  "tolvanadvd has no option -no-such-switch"
  "no script scripts/no-such-script.sh"
  "demo.sh has no option --no-such-flag"
  "scripts/deps.sh has no group nosuchgroup"
  "the build has no TOLVAN_NOT_AN_OPTION"
  "no code uses TOLVAN_NO_SUCH_VARIABLE"
  "the link to no-such-file.md leads nowhere"
)
check_document "$WORK/fixture/faults.md"
found=$(printf '%s\n' "${errors[@]}")
errors=()
for e in "${expected[@]}"; do
  [[ $found == *"$e"* ]] || fail fixture "not found: $e"
done
# The good commands, on lines 1 and 11, give no report.
while read -r line; do
  [ -n "$line" ] && fail fixture "a good command reported: $line"
done < <(grep -E 'faults\.md:(1|11):' <<<"$found")
report "the fixture's faults are found, its good commands pass"

# ---- the documents ------------------------------------------------------

for doc in README.md CONTRIBUTING.md docs/*.md man/*.scd; do
  [ -f "$doc" ] || continue
  check_document "$doc"
  report "$doc"
done
check_diagram
report "the diagram of docs/architecture.md"
check_package_table
report "the package table of CONTRIBUTING.md against scripts/deps.sh"
[ ${#unchecked[@]} -eq 0 ] || say "docs_check: not checked with $BUILD: ${unchecked[*]}"
exit $status
