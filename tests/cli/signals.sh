#!/usr/bin/env bash
# A signal reaches the master's external_signal as a task of the main loop:
# the bundled world shuts down on TERM, and the driver exits with status 0.
set -u
driver=$1
mudlib=$2
. "$(dirname "$0")/../lib/ports.sh"
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# A new pair of ports when the telnet port was taken before the bind.
for attempt in 1 2 3 4 5; do
  "$driver" -N "-m$mudlib" "-p$(free_port)" "$(free_port)" >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 50); do
    grep -q 'Setting up ipc.' "$out" && break
    sleep 0.1
  done
  sleep 0.2
  driver_port_taken "$out" || break
  wait "$pid"
done
# Wait until the main loop runs.
for _ in $(seq 50); do
  grep -q 'Setting up ipc.' "$out" && break
  sleep 0.1
done
kill -TERM "$pid"
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -9 "$pid"
  echo "FAIL: the driver did not stop on TERM"
  cat "$out"
  exit 1
fi
wait "$pid"
status=$?
if [ "$status" -ne 0 ] || ! grep -q 'Shutting down ipc...' "$out"; then
  echo "FAIL: status $status"
  cat "$out"
  exit 1
fi
echo "ok TERM shuts the bundled world down"
