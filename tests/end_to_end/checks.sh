# shellcheck shell=bash
# Sourced first by every end-to-end script: how a script fails, waits for a line and checks
# lines, written once. Sets `scripts`, the project's scripts folder, whose lib/ the tests share
# with the project's own scripts.
scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)

# Ends the script with status 1 and its reason on standard error, where ctest shows it. A script
# that defines failure_context adds what its reader needs then (a program's own lines, say).
fail() {
  echo "FAIL: $*" >&2
  if declare -F failure_context >/dev/null; then failure_context >&2; fi
  exit 1
}

# Waits up to 20 s for a line of <file> matching the extended regular expression <pattern>; a
# file that never shows one fails the script, with the file's text.
wait_for() {
  for _ in $(seq 200); do
    grep -qE -- "$2" "$1" && return 0
    sleep 0.1
  done
  fail "no '$2' in $1:"$'\n'"$(cat "$1")"
}

# Checks that each line given stands in <file> (as a fixed string).
expect_lines() {
  local file=$1 line
  shift
  for line in "$@"; do
    grep -qF -- "$line" "$file" || fail "missing '$line' in $file:"$'\n'"$(cat "$file")"
  done
}

# Prefixes each line read with the time it was read (seconds since the epoch, to the microsecond).
stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }
