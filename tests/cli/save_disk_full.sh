#!/usr/bin/env bash
# A save on a full disk: the driver runs with a file-size limit of 64 KiB
# (and SIGXFSZ ignored, so a write past it fails with EFBIG as on a full
# file system); the test object checks the error and that the old save
# file is intact.
set -u
driver=$1
here=$(cd "$(dirname "$0")" && pwd)
exec bash -c 'trap "" XFSZ; ulimit -f 64; exec bash "$1" "$2" "$3" "$4"' - \
  "$here/../lpc/run_test.sh" "$driver" "$here/../lpc" obj/saving/disk_full
