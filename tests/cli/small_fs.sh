#!/usr/bin/env bash
# File services on a second, small file system: a 256 KiB tmpfs mounted
# inside a copy of the LPC test mudlib.  Needs the right to mount; without
# it the test is skipped (status 77).
set -u
driver=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
mkdir -p "$work/mud"
cp -r "$here/../lpc/." "$work/mud/"
mkdir -p "$work/mud/small"
if ! mount -t tmpfs -o size=256k tmpfs "$work/mud/small" 2>/dev/null; then
  rm -rf "$work"
  echo "skipped: cannot mount a tmpfs here"
  exit 77
fi
trap 'umount "$work/mud/small"; rm -rf "$work"' EXIT
cp "$here/small_fs/small_fs.c" "$work/mud/t/small_fs.c"
bash "$here/../lpc/run_test.sh" "$driver" "$work/mud" t/small_fs
