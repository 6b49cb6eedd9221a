#!/usr/bin/env bash
# A master that raises an error in every apply, runtime_error included:
# each error is reported, the failure of runtime_error is logged, and boot,
# the main loop and the shutdown sequence go on to exit status 0.
set -u
driver=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$(dirname "$0")/faults_mud" "$work/mud"
. "$(dirname "$0")/../lib/ports.sh"

# New ports when the telnet port was taken before the driver could bind.
for attempt in 1 2 3 4 5; do
  out=$(timeout -k 5 30 "$driver" -N "-m$work/mud" "-p$(free_port)" -fboom "$(free_port)" 2>&1)
  status=$?
  driver_port_taken "$out" || break
done
want="secure/simul_efun.c loaded: 0 functions
define_include_dirs
runtime_error
predef_defines
runtime_error
flag
runtime_error
get_mud_name
runtime_error
get_vbfc_object
runtime_error
start_boot
runtime_error
Error in start_boot() in master_ob.
final_boot
runtime_error
Setting up ipc.
start_shutdown
runtime_error
Anomaly in the fabric of world space.
final_shutdown
runtime_error
Anomaly in the fabric of world space.
Shutting down ipc..."
failures=0
if [ "$status" -ne 0 ] || [ "$out" != "$want" ]; then
  printf 'FAIL every apply fails: status %s\n--- got\n%s\n--- want\n%s\n' "$status" "$out" "$want"
  failures=1
fi
logged=$(cat "$work"/mud/*.debug.log | grep -c 'Error while calling runtime_error()')
if [ "$logged" -ne 9 ]; then
  echo "FAIL: $logged failures of runtime_error logged, want 9"
  failures=1
fi
[ "$failures" -eq 0 ] && echo "ok every apply fails and the driver goes on"

# A master without a single apply: boot takes every default and the main
# loop runs; with no external_signal to ask, SIGINT starts the normal
# shutdown.
bare="$work/bare"
cp -r "$work/mud" "$bare"
echo 'int unused;' > "$bare/secure/master.c"
for attempt in 1 2 3 4 5; do
  "$driver" -N "-m$bare" "-p$(free_port)" -fboom "$(free_port)" > "$work/bare.out" 2>&1 &
  pid=$!
  # Wait (at most 10 s) until the main loop has started.
  for i in $(seq 100); do
    grep -q 'Setting up ipc.' "$work/bare.out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  driver_port_taken "$work/bare.out" || break
  wait "$pid" 2>/dev/null
done
kill -INT "$pid" 2>/dev/null
status=0
for i in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  echo "FAIL bare master: SIGINT did not end the driver within 10 s"
  failures=1
else
  wait "$pid"
  status=$?
  want="secure/simul_efun.c loaded: 0 functions
Setting up ipc.
Shutting down ipc..."
  if [ "$status" -ne 0 ] || [ "$(cat "$work/bare.out")" != "$want" ]; then
    printf 'FAIL bare master: status %s, output\n%s\n--- want\n%s\n' "$status" "$(cat "$work/bare.out")" "$want"
    failures=1
  else
    echo "ok a master without applies boots, runs, and shuts down on SIGINT"
  fi
fi
exit $failures
