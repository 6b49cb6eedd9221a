#!/usr/bin/env bash
# The master applies of the text services: get_vbfc_object (calls made on
# behalf of the value-by-function-call object) and object_name (%O).  The
# LPC test mudlib's master has neither, so this runs a copy of that mudlib
# whose master gets them appended, with one test object of its own.
set -u
driver=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$here/../lpc" "$work/mud"
cat "$here/text_applies/master_applies.c" >> "$work/mud/secure/master.c"
cp "$here/text_applies/text_applies.c" "$work/mud/t/text_applies.c"
. "$(dirname "$0")/../lib/ports.sh"
port=$(free_port) svc=$(free_port)
out=$(timeout -k 5 120 "$driver" -N -t "-m$work/mud" "$port" 2>&1)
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
