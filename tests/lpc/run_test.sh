#!/usr/bin/env bash
# Runs one LPC test object in its own driver process:
#   run_test.sh DRIVER MUDLIB FILE
# The test mudlib's master prints "ok"/"not ok" lines and a summary.  The
# test passes only when the driver exits with status 0, no line says
# "not ok", and the summary reports at least one pass and no failure; any
# other outcome fails with a line that says why.  The driver gets free
# telnet and service ports, and a new pair when one was taken before it
# could bind.
set -u
if [ $# -ne 3 ]; then
  echo "usage: run_test.sh DRIVER MUDLIB FILE" >&2
  exit 2
fi
driver=$1 mudlib=$2 file=$3
. "$(dirname "$0")/../lib/ports.sh"
for attempt in 1 2 3 4 5; do
  port=$(free_port) svc=$(free_port)
  out=$(timeout -k 5 120 "$driver" -N "-m$mudlib" "-p$svc" "-ftest $file" "$port" 2>&1)
  status=$?
  driver_port_taken "$out" || break
done
printf '%s\n' "$out"
if [ "$status" -eq 124 ]; then
  echo "FAIL $file: the driver did not finish within 120 seconds"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "FAIL $file: the driver exited with status $status"
  exit 1
fi
if printf '%s\n' "$out" | grep -q '^not ok'; then
  echo "FAIL $file: $(printf '%s\n' "$out" | grep -c '^not ok') test(s) said not ok"
  exit 1
fi
summary=$(printf '%s\n' "$out" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n 1)
if [ -z "$summary" ]; then
  echo "FAIL $file: no summary line"
  exit 1
fi
passed=${summary%% passed*}
failed=${summary#*, }
failed=${failed%% failed}
if [ "$failed" -ne 0 ]; then
  echo "FAIL $file: the summary counts $failed failure(s)"
  exit 1
fi
if [ "$passed" -lt 1 ]; then
  echo "FAIL $file: no test ran (a test object needs at least one test_ function)"
  exit 1
fi
