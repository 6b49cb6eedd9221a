#!/usr/bin/env bash
# End-to-end checks of the driver's command line: each case runs the real
# binary and compares its exit status, standard output and standard error.
set -u
driver=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A mudlib skeleton and nested directories for the -m cases.
mkdir -p "$work/A/B" "$work/C" "$work/mud/secure"
failures=0

# check NAME EXPECTED_STATUS EXPECTED_STDERR EXPECTED_STDOUT -- ARGS...
check() {
  local name=$1 want_status=$2 want_err=$3 want_out=$4
  shift 5
  local out err status
  out=$(cd "$work" && timeout -k 5 20 "$driver" "$@" 2>"$work/stderr")
  status=$?
  err=$(cat "$work/stderr")
  if [ "$status" != "$want_status" ] || [ "$err" != "$want_err" ] || [ "$out" != "$want_out" ]; then
    echo "FAIL $name: status $status (want $want_status)"
    echo "  stderr: [$err] (want [$want_err])"
    echo "  stdout: [$out] (want [$want_out])"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

# A mudlib without secure/auto.c: the load error is reported, boot goes on
# to the check that the auto object exists.
no_auto="File not found: secure/auto.c
The file secure/auto must be loadable."
anomaly="Anomaly in the fabric of world space."

check "missing mudlib directory" 1 "Bad mudlib directory: /nonexistent/dir" "" -- -m/nonexistent/dir
check "empty -m" 1 "Bad mudlib directory: " "" -- -m
check "bare -D" 1 "Illegal flag syntax: -D" "" -- -mmud -D
check "bare -D before a bad -m" 1 "Illegal flag syntax: -D" "" -- -D -m/nonexistent
check "-D with text is accepted" 1 "$no_auto" "$anomaly" -- -mmud -DX=1 -DY
# -m directories accumulate: B is entered relative to A.
check "-m accumulates" 1 "$no_auto" "$anomaly" -- -mA -mB
check "-m relative to the previous one" 1 "Bad mudlib directory: C" "" -- -mA -mC
check "absolute -m" 1 "$no_auto" "$anomaly" -- "-m$work/C"
# Non-options and unknown letters are only judged after the master exists,
# so the first pass lets them through.
check "non-option left for the second pass" 1 "$no_auto" "$anomaly" -- -mmud abc
check "unknown letter left for the second pass" 1 "$no_auto" "$anomaly" -- -mmud -x
check "port number" 1 "$no_auto" "$anomaly" -- 4000 -mmud -N

# Ports the system cannot bind are refused in the first pass, before any
# LPC code exists; the last port argument wins, so an earlier good one
# does not excuse a later bad one.
for port in 70000 -1 99999 65536 99999999999999999999; do
  check "port $port refused" 1 "Bad port number: $port" "" -- -mmud "$port"
done
check "last port wins, then refused" 1 "Bad port number: 70000" "" -- 4000 -mmud 70000
check "a bad port before a bad -m" 1 "Bad port number: -1" "" -- -1 -m/nonexistent
check "port 65535 accepted" 1 "$no_auto" "$anomaly" -- -mmud 65535

# The flags of the second pass need a master that loads: a mudlib whose
# core objects are empty but for the master's flag apply.
mkdir -p "$work/full/secure"
: >"$work/full/secure/auto.c"
: >"$work/full/secure/simul_efun.c"
echo 'void flag(string s) { }' >"$work/full/secure/master.c"
loaded="secure/simul_efun.c loaded: 0 functions"
usage=$(cat "$(dirname "$0")/usage.txt")
for flag in -p70000 -p-1 -p99999 -p0 -pabc -p12x -p; do
  check "service port $flag refused" 1 "Bad service port: $flag" "$loaded" -- -N -mfull "$flag"
done
for flag in -dabc -d12x -d0x10 -d99999999999; do
  check "debug mask $flag refused" 1 "Bad debug mask: $flag" "$loaded" -- -N -mfull "$flag"
done
check "unknown flag with usage" 1 "Unknown flag: -x
$usage" "$loaded" -- -N -mfull -x
check "--help is an unknown flag" 1 "Unknown flag: --help
$usage" "$loaded" -- -N -mfull --help
check "a lone - is an unknown flag" 1 "Unknown flag: -
$usage" "$loaded" -- -N -mfull -
# Flags are judged in order: the first bad one is reported.
check "first bad flag of the second pass" 1 "Bad debug mask: -dx" "$loaded" -- -N -mfull -dx -pabc

# Alarm identifiers start at 1, also for an alarm that the master's flag
# sets before the boot is over; under -t, wherever it stands, at 0.
mkdir -p "$work/alarms/secure"
: >"$work/alarms/secure/auto.c"
: >"$work/alarms/secure/simul_efun.c"
cat >"$work/alarms/secure/master.c" <<'EOF'
void tick() { }
void flag(string s) {
    if (s == "stop")
        debug("shutdown");
    else
        write_socket("alarm " + set_alarm(100.0, 0.0, tick) + "\n");
}
EOF
stopped="Shutdown by master object."
check "first alarm id is 1" 0 "$stopped" "secure/simul_efun.c loaded: 0 functions
alarm 1
alarm 2" -- -N -malarms -fa -fb -fstop
check "-t: first alarm id is 0" 0 "$stopped" "secure/simul_efun.c loaded: 0 functions
alarm 0" -- -N -malarms -t -fa -fstop
check "-t after the flag still counts" 0 "$stopped" "secure/simul_efun.c loaded: 0 functions
alarm 0" -- -N -malarms -fa -t -fstop

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
