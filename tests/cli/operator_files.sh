#!/usr/bin/env bash
# The report files of the debug command: MUDstatistics with its switch
# lines and the header before the 1st and the 11th line, and OBJECT_DUMP
# with its header and one line per object.  Runs on a copy of the LPC test
# mudlib, where the files are written.
set -u
driver=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$here/../lpc" "$work/mud"
rm -f "$work/mud/MUDstatistics" "$work/mud/OBJECT_DUMP"
cp "$here/operator_files/report.c" "$here/operator_files/dumped.c" "$work/mud/t/"
. "$(dirname "$0")/../lib/ports.sh"
port=$(free_port) svc=$(free_port)
out=$(timeout 60 "$driver" -N "-p$svc" "-m$work/mud" "-ftest t/report" "$port" 2>&1)
status=$?
printf '%s\n' "$out"
fail() { echo "$1"; exit 1; }
[ "$status" -eq 0 ] || fail "driver exited with status $status"
printf '%s\n' "$out" | grep -Eq '^1 passed, 0 failed$' || fail "the reports were not written"

stats=$(cat "$work/mud/MUDstatistics")
printf -- '--- MUDstatistics\n%s\n' "$stats"
[ "$(printf '%s\n' "$stats" | sed -n 2p)" = "------ ON, Limits:                  ( 0.00)        0" ] || fail "no ON line"
[ "$(printf '%s\n' "$stats" | grep -c '^Activity  *(   time:cpu) evalcost  cp  mc  rd  wr  mv$')" -eq 2 ] ||
  fail "the header is not written twice"
[ "$(printf '%s\n' "$stats" | grep -Ec '^CAO:.*tick.* \( *[0-9]+\.[0-9]{2}: *[0-9]+\.[0-9]{2}\) +[0-9]+( +[0-9]+){5}$')" -eq 11 ] ||
  fail "not one line per alarm"
# The header stands before the 11th line, the OFF line last.
[ "$(printf '%s\n' "$stats" | grep -v '^$' | sed -n 13p | cut -c1-8)" = "Activity" ] || fail "second header misplaced"
[ "$(printf '%s\n' "$stats" | tail -n 1)" = "$(printf '%-35s' "------ OFF")" ] || fail "no OFF line"

dump=$(cat "$work/mud/OBJECT_DUMP")
printf -- '--- OBJECT_DUMP\n%s\n' "$dump"
[ "$(printf '%s\n' "$dump" | head -n 1)" = "Array (size), Mapping (size), String (size), Objs, Ints, Floats, Inventory, Callouts, Environment, Name" ] ||
  fail "no dump header"
printf '%s\n' "$dump" | grep -Eq '^ +[0-9]+( +[0-9]+){10} \(void\) secure/master$' || fail "no master line"
# arr (3 elements, itself once more), map ("k", 2.5; the destructed key
# gone), "xyz", the destructed object read as an integer, 1.5.
line=$(printf '%s\n' "$dump" | grep ' t/dumped#[0-9]*$')
read -r a asz m msz s ssz o i fl inv co env name <<<"$line"
[ "$a $asz $m $s $ssz $o $fl $inv $co $env" = "2 3 1 3 6 0 2 0 0 (void)" ] || fail "wrong counts: $line"
[ "$i" -ge 2 ] || fail "the destructed object is not counted as an integer: $line"
exit 0
