#!/usr/bin/env bash
# Runs one LPC test object in its own driver process:
#   run_test.sh DRIVER MUDLIB FILE
# The test mudlib's master prints "ok"/"not ok" lines and a summary; the
# test fails on any "not ok", on a missing summary, or on a non-zero exit.
set -u
driver=$1 mudlib=$2 file=$3
port=$((20000 + RANDOM % 20000))
out=$(timeout 120 "$driver" -N "-m$mudlib" "-ftest $file" "$port" 2>&1)
status=$?
printf '%s\n' "$out"
if [ "$status" -ne 0 ]; then
  echo "driver exited with status $status"
  exit 1
fi
if printf '%s\n' "$out" | grep -q '^not ok'; then
  exit 1
fi
printf '%s\n' "$out" | grep -Eq '^[0-9]+ passed, 0 failed$' || { echo "no summary line"; exit 1; }
