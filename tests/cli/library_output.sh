#!/usr/bin/env bash
# What the library built-ins print outside LPC's view: map and filter's
# line for an unusable function name and the regular-expression reports
# go to standard output; standard error holds only the shutdown line and
# the obsolete-use warning under -O, given once per object.
set -u
driver=$1
mud=$(cd "$(dirname "$0")/../lpc" && pwd)
. "$(dirname "$0")/../lib/ports.sh"
port=$(free_port) svc=$(free_port)
failures=0
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

fail() {
  printf 'FAIL %s\n--- stdout\n%s\n--- stderr\n%s\n' "$1" "$(cat "$out")" "$(cat "$err")"
  failures=$((failures + 1))
}

# Standard error without the shutdown line, which the driver always writes.
run() {
  timeout -k 5 60 "$driver" -N "-p$svc" "-m$mud" "$@" "$port" >"$out" 2>"$err.all"
  grep -vx 'Shutdown by master object.' "$err.all" >"$err"
  rm -f "$err.all"
}

run "-ftest t/library"
grep -qx 'Function used in map could not be found: no_such_function' "$out" || fail "map's line"
grep -qx 'Function used in filter could not be found: no_such_function' "$out" || fail "filter's line"
[ -s "$err" ] && fail "library: standard error not empty"

run -O "-ftest t/library"
[ "$(grep -c '^OBSOLETE: ' "$err")" -eq 1 ] || fail "one obsolete warning per object"
grep -qx 'OBSOLETE: t/library: string as function in map' "$err" || fail "the warning's text"

run "-ftest t/regexp"
grep -qx 'ed: too many ()' "$out" || fail "regexp report"
[ -s "$err" ] && fail "regexp: standard error not empty"

[ "$failures" -eq 0 ] && echo ok
