#!/usr/bin/env bash
# The evaluation-cost limit inside catch: the outermost catch receives the
# error and may still run 10,000 instructions; an inner catch passes the
# error on to the outer one.
set -u
driver=$1
mud=$(cd "$(dirname "$0")/cost_mud" && pwd)
. "$(dirname "$0")/../lib/ports.sh"
port=$(free_port) svc=$(free_port)
failures=0

check() {
  local name=$1 want=$2 got
  got=$(timeout -k 5 60 "$driver" -N "-m$mud" "-p$svc" "-f$name" "$port" 2>/dev/null | grep -v '^eval_cost too big')
  if [ "$got" != "$want" ]; then
    printf 'FAIL %s\n--- got\n%s\n--- want\n%s\n' "$name" "$got" "$want"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

check single "secure/simul_efun.c loaded: 0 functions
caught *Too long evaluation. Execution aborted.
counted 100
not finished *Too long evaluation. Execution aborted."
check nested "secure/simul_efun.c loaded: 0 functions
outer *Too long evaluation. Execution aborted.
inner unchanged"
[ "$failures" -eq 0 ]
