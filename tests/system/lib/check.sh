# The one pass mark of the system tests, sourced by tests/system/*.sh. The
# caller defines say() and sets failures=0 before its first check.
#
#   check DESCRIPTION COMMAND...   runs COMMAND; says "PASS DESCRIPTION" or
#                                  "FAIL DESCRIPTION" and counts a failure

check() {
  local what=$1
  shift
  if "$@"; then say "PASS $what"; else say "FAIL $what"; failures=$((failures + 1)); fi
}
