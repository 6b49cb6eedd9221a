#!/usr/bin/env bash
# The disassembler on a small mudlib (tests/cli/lpcdis): the tables, the
# instructions with their operands, switch tables and source lines, every
# jump target landing on a listed offset; and its refusals.
#   lpcdis.sh LPCDIS
set -u
lpcdis=$1
fixture=$(cd "$(dirname "$0")/lpcdis" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$fixture" "$work/mud"
mkdir "$work/mud/dir.c"
printf 'inherit "loop_b";\n' >"$work/mud/loop_a.c"
printf 'inherit "loop_a";\n' >"$work/mud/loop_b.c"
printf 'int f() { return ; ; }\nint g( {\n' >"$work/mud/broken.c"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

listing=$("$lpcdis" "-m$work/mud" a.c 2>"$work/err")
status=$?
[ "$status" -eq 0 ] && [ ! -s "$work/err" ] || fail "a.c: status $status, stderr: $(cat "$work/err")"

# Lines the listing must hold, each a fixed text.
expected=(
  "program a.c:"
  "    0 base, variables from 0, type 0x0"
  "(this program)"
  "    0 string name"
  "    0 varargs int f: 2 arguments, 1 locals, first default 1, at 27"
  "private void .CTOR: 0 arguments"
  "function .CTOR"
  "function f"
  "entry table: ->11 ->11; body at 31"
  "number 3"
  "call_virt 0 0 1"
  "switch numbers, table"
  "case table, 3 entries"
  "case 2..5 ->"
  "switch strings, table"
  "case \"a\" ->"
  "sprintf (2 args)"
  "build_closure kind 1 1 0"
  "catch ->"
  "/a.c Line: 9"
  "no path reaches"
)
for line in "${expected[@]}"; do
  printf '%s\n' "$listing" | grep -qF -- "$line" || fail "a.c: no line with [$line]"
done

# Every jump and case target is the offset of a listed line.
offsets=$(printf '%s\n' "$listing" | awk '$1 ~ /^[0-9]+$/ { print $1 }' | sort -u)
targets=$(printf '%s\n' "$listing" | grep -o -- '->[0-9]*' | tr -d '>-' | sort -u)
for t in $targets; do
  printf '%s\n' "$offsets" | grep -qx "$t" || fail "a.c: target $t is no listed offset"
done
[ -n "$targets" ] || fail "a.c: no targets found in the listing"

# Every test object of the LPC test mudlib lists without a decoding note,
# and its targets land on listed offsets: an instruction whose operands
# the operand table describes wrongly would show here.
lpc_mudlib=$(cd "$(dirname "$0")/../lpc" && pwd)
for file in "$lpc_mudlib"/t/*.c; do
  name=t/$(basename "$file")
  if ! listing=$("$lpcdis" "-m$lpc_mudlib" "$name" 2>"$work/err"); then
    fail "$name: did not list: $(cat "$work/err")"
    continue
  fi
  if printf '%s\n' "$listing" | grep -q '<bad\|<the code ends\|<case table'; then
    fail "$name: $(printf '%s\n' "$listing" | grep -m1 '<bad\|<the code ends\|<case table')"
  fi
  offsets=$(printf '%s\n' "$listing" | awk '$1 ~ /^[0-9]+$/ { print $1 }' | sort -u)
  for t in $(printf '%s\n' "$listing" | grep -o -- '->[0-9]*' | tr -d '>-' | sort -u); do
    printf '%s\n' "$offsets" | grep -qx "$t" || { fail "$name: target $t is no listed offset"; break; }
  done
done

# check NAME STATUS STDERR_TEXT -- ARGS...: the status and a fixed text of
# standard error.
check() {
  local name=$1 want=$2 text=$3 status
  shift 4
  "$lpcdis" "$@" >"$work/out" 2>"$work/err"
  status=$?
  if [ "$status" -ne "$want" ] || ! grep -qF -- "$text" "$work/err"; then
    fail "$name: status $status (want $want), stderr [$(cat "$work/err")] lacks [$text]"
  else
    echo "ok $name"
  fi
}
check "no arguments" 2 "usage: lpcdis -m<mudlib> <file>" --
check "no mudlib" 2 "usage:" -- a.c
check "bad mudlib" 1 "lpcdis: bad mudlib directory: $work/none" -- "-m$work/none" a.c
check "missing file" 1 "lpcdis: nothere.c is no readable file" -- "-m$work/mud" nothere.c
check "directory" 1 "lpcdis: dir.c is no readable file" -- "-m$work/mud" dir.c
check "compile error" 1 "broken.c: syntax error line 2" -- "-m$work/mud" broken.c
check "inherit cycle" 1 "lpcdis: loop_a.c inherits itself" -- "-m$work/mud" loop_a.c

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "ok listing of a.c"
