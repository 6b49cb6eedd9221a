#!/usr/bin/env bash
# Runs one LPC test object in its own driver process:
#   run_test.sh DRIVER MUDLIB FILE
# The test mudlib's master prints "ok"/"not ok" lines and a summary; the
# test fails on any "not ok", on a missing summary, or on a non-zero exit.
# The driver gets free telnet and service ports, and a new pair when one
# was taken before it could bind.
set -u
driver=$1 mudlib=$2 file=$3
. "$(dirname "$0")/../lib/ports.sh"
for attempt in 1 2 3 4 5; do
  port=$(free_port) svc=$(free_port)
  out=$(timeout 120 "$driver" -N "-m$mudlib" "-p$svc" "-ftest $file" "$port" 2>&1)
  status=$?
  driver_port_taken "$out" || break
done
printf '%s\n' "$out"
if [ "$status" -ne 0 ]; then
  echo "driver exited with status $status"
  exit 1
fi
if printf '%s\n' "$out" | grep -q '^not ok'; then
  exit 1
fi
printf '%s\n' "$out" | grep -Eq '^[0-9]+ passed, 0 failed$' || { echo "no summary line"; exit 1; }
