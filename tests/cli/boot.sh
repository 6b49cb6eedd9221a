#!/usr/bin/env bash
# End-to-end checks of the boot: the three core objects, the master's
# configuration of the compiler, the second pass over the arguments, the
# preload and the shutdown sequence.  Each case runs the driver on a fresh
# copy of the boot_mud mudlib (the driver writes its debug log there) and
# compares the exit status, standard output and standard error.
set -u
driver=$1
fixture=$(cd "$(dirname "$0")/boot_mud" && pwd)
work=$(mktemp -d)
. "$(dirname "$0")/../lib/ports.sh"
trap 'rm -rf "$work"' EXIT
failures=0
case_number=0

# check NAME STATUS STDERR STDOUT SETUP -- ARGS...
# SETUP is a command run inside the mudlib copy before the driver starts;
# STDERR "*" accepts any standard error.
check() {
  local name=$1 want_status=$2 want_err=$3 want_out=$4 setup=$5
  shift 6
  case_number=$((case_number + 1))
  local mud="$work/mud$case_number"
  cp -r "$fixture" "$mud"
  (cd "$mud" && eval "$setup")
  local out err status
  # A run that reaches the main loop listens: it gets a free service port,
  # and a new pair of ports when the telnet port was taken meanwhile.
  for attempt in 1 2 3 4 5; do
    local args=()
    for a in "$@"; do [ "$a" = PORT ] && a=$(free_port); args+=("$a"); done
    out=$(cd "$work" && timeout -k 5 20 "$driver" -N "-m$mud" "-p$(free_port)" "${args[@]}" 2>"$work/stderr")
    status=$?
    driver_port_taken "$work/stderr" || break
  done
  err=$(cat "$work/stderr")
  if [ "$status" != "$want_status" ] || { [ "$want_err" != "*" ] && [ "$err" != "$want_err" ]; } ||
     [ "$out" != "$want_out" ]; then
    echo "FAIL $name: status $status (want $want_status)"
    echo "  stderr: [$err] (want [$want_err])"
    echo "  stdout: [$out] (want [$want_out])"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

lines() { printf '%s\n' "$@"; }

simul="secure/simul_efun.c loaded: 1 functions"
configured=$(lines "$simul" create define_include_dirs predef_defines)
preload_and_shutdown=$(lines \
  "preload obj/first: hello 1 3" \
  "valid_debug mud_port from /obj/second" \
  "preload /obj/second.c: second 0" \
  "7 final_boot" \
  "Setting up ipc." \
  start_shutdown \
  "cleanup_shutdown a" \
  "cleanup_shutdown b" \
  final_shutdown \
  "Shutting down ipc...")

check "full boot, preload, main loop and shutdown" 0 "" \
  "$(lines "$configured" "flag later" "start_boot 1")
$preload_and_shutdown" \
  : -- -e -flater PORT
check "shutdown requested by flag" 0 "Shutdown by master object." \
  "$(lines "$configured" "flag stop")" \
  : -- -fstop -flater PORT
check "shutdown requested before preload" 1 "" \
  "$(lines "$configured" "flag name-stop")" \
  : -- -fname-stop PORT
check "an error in flag is reported and boot goes on" 0 "" \
  "$(lines "$configured" "flag error" "runtime_error *Division by zero" "flag later" "start_boot 0")
$preload_and_shutdown" \
  : -- -ferror -flater PORT
check "the master destructed inside flag is compiled again; its old code goes on" 0 \
  "Shutdown by master object." \
  "$(lines "$configured" "flag destruct" create "valid_debug shutdown from a destructed object")" \
  : -- -fdestruct PORT
check "bad argument only after the master configured the compiler" 1 "Bad argument abc" \
  "$configured" \
  : -- abc -flater PORT
check "unknown flag only after the master configured the compiler" 1 \
  "$(lines "Unknown flag: -x" "$(cat "$(dirname "$0")/usage.txt")")" \
  "$configured" \
  : -- -x -flater PORT
check "missing auto object" 1 \
  "$(lines "File not found: secure/auto.c" "The file secure/auto must be loadable.")" \
  "Anomaly in the fabric of world space." \
  "rm secure/auto.c" -- -flater PORT
check "missing master object" 1 \
  "$(lines "File not found: secure/master.c" "The file secure/master must be loadable.")" \
  "$(lines "$simul" "Anomaly in the fabric of world space.")" \
  "rm secure/master.c" -- -flater PORT
check "missing simul_efun file" 1 "" \
  "secure/simul_efun.c not found." \
  "rm secure/simul_efun.c" -- -flater PORT
check "simul_efun file that does not compile" 0 "*" \
  "$(lines "Error in secure/simul_efun.c." create define_include_dirs predef_defines "flag stop")" \
  "echo 'int f() { return undefined; }' > secure/simul_efun.c" -- -fstop PORT

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
