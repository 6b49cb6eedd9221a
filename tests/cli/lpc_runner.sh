#!/usr/bin/env bash
# The LPC test runner judges a driver run by its exit status, its "not ok"
# lines and its summary.  Each case is a small test object in a copy of the
# test mudlib's secure/ directory, run through the real runner.
#   lpc_runner.sh DRIVER RUN_TEST_SH
set -u
driver=$1 runner=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/t"
cp -r "$here/../lpc/secure" "$work/"

cat >"$work/t/one_pass.c" <<'LPC'
void test_passes() {}
LPC
cat >"$work/t/no_tests.c" <<'LPC'
void helper() {}
LPC
cat >"$work/t/one_fails.c" <<'LPC'
void test_passes() {}
void test_fails() { throw("wrong\n"); }
LPC
cat >"$work/t/does_not_load.c" <<'LPC'
void test_passes() { syntax error here }
LPC

failures=0
# case_of FILE EXPECTED_STATUS TEXT: TEXT is a fixed text of a line of the output
case_of() {
  local file=$1 want=$2 reason=$3 out status
  out=$(bash "$runner" "$driver" "$work" "t/${file%.c}" 2>&1)
  status=$?
  if [ "$status" -ne "$want" ] || ! printf '%s\n' "$out" | grep -qF -- "$reason"; then
    echo "FAIL $file: status $status (want $want), no line [$reason]:"
    printf '%s\n' "$out" | sed 's/^/  /'
    failures=$((failures + 1))
  else
    echo "ok $file"
  fi
}
case_of one_pass.c 0 "1 passed, 0 failed"
case_of no_tests.c 1 "no test ran"
case_of one_fails.c 1 "1 test(s) said not ok"
case_of does_not_load.c 1 "1 test(s) said not ok"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
