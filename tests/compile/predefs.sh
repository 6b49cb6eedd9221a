#!/usr/bin/env bash
# Predefined macros at their length limits: from the command line an
# over-long name or value is refused (status 1), from the master's
# predef_defines it is skipped with a warning and the boot goes on.
set -u
driver=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/secure"
: >"$work/secure/auto.c"
: >"$work/secure/simul_efun.c"
cat >"$work/secure/master.c" <<'LPC'
string *
predef_defines()
{
    return ({ "N" * 256 + "=1", "V=" + "x" * 8192, "FROM_MASTER=7" });
}

void
flag(string s)
{
    mixed res;
    string err = catch(res = call_other(s, "go"));

    write_socket(err ? "error " + err : "result " + res + "\n");
    debug("shutdown");
}
LPC
failures=0
. "$(dirname "$0")/../lib/ports.sh"
port=$(free_port) svc=$(free_port)

# run NAME WANT_STATUS WANT_STDOUT WANT_STDERR SOURCE -- FLAGS...
run() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4 source=$5
  shift 6
  printf '%s\n' "$source" >"$work/t.c"
  local out err status
  out=$(timeout -k 5 30 "$driver" -N "-m$work" "-p$svc" "$@" -ft "$port" 2>"$work/stderr" |
        grep -v 'loaded: 0 functions')
  status=${PIPESTATUS[0]}
  err=$(cat "$work/stderr")
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ] || [ "$err" != "$want_err" ]; then
    printf 'FAIL %s: status %s (want %s)\n  stdout [%s] (want [%s])\n  stderr [%s] (want [%s])\n' \
      "$name" "$status" "$want_status" "$out" "$want_out" "${err:0:300}" "$want_err"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

name255=$(printf 'M%.0s' $(seq 255))
# 1+1+...+1: 8191 characters, 4096 ones (a string constant could not be
# that long).
value8191=1$(printf '+1%.0s' $(seq 4095))
skipped="Warning: predefinition from the master skipped: macro name too long (at most 255 characters)
Warning: predefinition from the master skipped: macro value too long (at most 8191 characters)
Shutdown by master object."

run "master entries over the limits are skipped" 0 "result 7" "$skipped" \
  'int go() { return FROM_MASTER; }' --
run "-D name of 255 characters" 0 "result 5" "$skipped" \
  "int go() { return $name255; }" -- "-D$name255=5"
run "-D name of 256 characters" 1 "" \
  "Bad -D flag: macro name too long (at most 255 characters)" \
  'int go() { return 0; }' -- "-DX$name255=5"
run "-D value of 8191 characters" 0 "result 4096" "$skipped" \
  'int go() { return LONG; }' -- "-DLONG=$value8191"
run "-D value of 8192 characters" 1 "" \
  "Bad -D flag: macro value too long (at most 8191 characters)" \
  'int go() { return 0; }' -- "-DLONG=${value8191}1"
[ "$failures" -eq 0 ]
