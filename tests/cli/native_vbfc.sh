#!/usr/bin/env bash
# The standard-object module's value-by-function-call properties, which
# need a vbfc object: runs a copy of the LPC test mudlib whose master
# names itself as that object (native_vbfc/master_applies.c), with one
# test object of its own.
set -u
driver=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$here/../lpc" "$work/mud"
cat "$here/native_vbfc/master_applies.c" >> "$work/mud/secure/master.c"
cp "$here/native_vbfc/native_vbfc.c" "$work/mud/t/native_vbfc.c"
. "$(dirname "$0")/../lib/ports.sh"
port=$(free_port) svc=$(free_port)
out=$(timeout -k 5 120 "$driver" -N -t "-m$work/mud" "$port" 2>&1)
status=$?
printf '%s\n' "$out"
[ "$status" -eq 0 ] || { echo "driver exited with status $status"; exit 1; }
printf '%s\n' "$out" | grep -q '^not ok' && exit 1
printf '%s\n' "$out" | grep -Eq '^[0-9]+ passed, 0 failed$' || { echo "no summary line"; exit 1; }
