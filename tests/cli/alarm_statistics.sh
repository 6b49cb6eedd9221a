#!/usr/bin/env bash
# Statistics mode (-S) and alarms: an alarm that costs more than the
# evaluation limit writes one "CAO:" line to MUDstatistics, a cheap one
# none.  Runs on a copy of the LPC test mudlib, where the file is written.
set -u
driver=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$here/../lpc" "$work/mud"
rm -f "$work/mud/MUDstatistics"
cp "$here/alarm_statistics/stats.c" "$work/mud/t/stats.c"
. "$(dirname "$0")/../lib/ports.sh"
port=$(free_port) svc=$(free_port)
out=$(timeout -k 5 60 "$driver" -N -S "-m$work/mud" "-ftest t/stats" "$port" 2>&1)
status=$?
printf '%s\n' "$out"
[ "$status" -eq 0 ] || { echo "driver exited with status $status"; exit 1; }
printf '%s\n' "$out" | grep -Eq '^1 passed, 0 failed$' || { echo "the alarms did not run"; exit 1; }
stats=$(cat "$work/mud/MUDstatistics" 2>/dev/null)
printf -- '--- MUDstatistics\n%s\n' "$stats"
printf '%s\n' "$stats" | grep -q '^Activity  *(   time:cpu) evalcost  cp  mc  rd  wr  mv$' || { echo "no header"; exit 1; }
[ "$(printf '%s\n' "$stats" | grep -c '^CAO:.*expensive')" -eq 1 ] || { echo "no line for the expensive alarm"; exit 1; }
if printf '%s\n' "$stats" | grep -q 'cheap\|finish'; then echo "a cheap alarm was reported"; exit 1; fi
exit 0
