#!/usr/bin/env bash
# Running out of memory under a lowered address-space limit: a result over
# the string size limit is an LPC error before any memory is taken; memory
# exhausted by plain strings or by break_string (whose work buffers come
# from operator new) releases the reserve once and then ends the process
# with status 2, never through terminate; a task that ends on the reserve
# lets the master's memory_failure run.
#
# Usage: out_of_memory.sh DRIVER SANITIZED.  The sanitizer runtime maps
# terabytes of shadow memory, which no address-space limit admits, so a
# sanitized driver is skipped (status 77).
set -u
driver=$1
if [ "${2:-0}" = 1 ]; then
  echo "skipped: the sanitizer runtime cannot run under ulimit -v"
  exit 77
fi
mud=$(cd "$(dirname "$0")/memory_mud" && pwd)
. "$(dirname "$0")/../lib/ports.sh"
failures=0

# check NAME LIMIT-KB WANT-STATUS WANT-OUTPUT: runs -fNAME under the limit.
check() {
  local name=$1 limit=$2 want_status=$3 want=$4 got status attempt
  for attempt in 1 2 3; do
    local port svc
    port=$(free_port) svc=$(free_port)
    got=$( (ulimit -v "$limit"; exec timeout -k 5 60 "$driver" -N "-m$mud" "-p$svc" "-f$name" "$port") 2>&1)
    status=$?
    driver_port_taken "$got" || break
  done
  # The driver's own allocator, where it serves malloc, reports each heap
  # growth it is refused ("sbrk failed ..."); that is not what is checked.
  got=$(printf '%s\n' "$got" | grep -v -e '^secure/simul_efun.c loaded' -e '^Setting up ipc' \
    -e '^Shutting down ipc' -e '^Shutdown by master object' -e '^sbrk' -e '^bad sbrk')
  if [ "$status" != "$want_status" ] || [ "$got" != "$want" ]; then
    printf 'FAIL %s (status %s, want %s)\n--- got\n%s\n--- want\n%s\n' \
      "$name" "$status" "$want_status" "$got" "$want"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

check break 2000000 0 "break *Illegal string size.
still running"
check fill 300000 2 "Temporary out of MEMORY. Freeing reserve.
Totally out of MEMORY."
check fill_text 300000 2 "Temporary out of MEMORY. Freeing reserve.
Totally out of MEMORY."
check spike 300000 0 "Temporary out of MEMORY. Freeing reserve.
memory_failure 6 after chunks"
[ "$failures" -eq 0 ]
