#!/usr/bin/env bash
# A master that raises an error in every apply, runtime_error included:
# each error is reported, the failure of runtime_error is logged, and boot,
# the main loop and the shutdown sequence go on to exit status 0.
set -u
driver=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$(dirname "$0")/faults_mud" "$work/mud"
port=$((20000 + RANDOM % 20000))

out=$(timeout 30 "$driver" -N "-m$work/mud" -fboom "$port" 2>&1)
status=$?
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
exit $failures
