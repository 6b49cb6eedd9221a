#!/usr/bin/env bash
# symlister on small name lists: skipped lines, names cut at the first
# blank, long lines read in 159-character pieces, an empty list, and the
# refusal to run without its two arguments.
#
# usage: symlister.sh SYMLISTER
set -u
symlister=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# lines TEXT: TEXT as a file of lines; nothing at all for an empty TEXT.
lines() { [ -n "$1" ] && printf '%s\n' "$1"; }

# check NAME WANT_T WANT_H: compares master.t and master.h of the last run
# byte for byte.
check() {
  if [ "$status" != 0 ] || ! cmp -s <(lines "$2") "$work/run/master.t" ||
    ! cmp -s <(lines "$3") "$work/run/master.h"; then
    echo "FAIL $1: status $status"
    diff <(lines "$2") "$work/run/master.t"
    diff <(lines "$3") "$work/run/master.h"
    failures=$((failures + 1))
  else
    echo "ok $1"
  fi
}

# run INPUT ARGS...: runs symlister in a fresh directory.
run() {
  local input=$1
  shift
  rm -rf "$work/run"
  mkdir "$work/run"
  (cd "$work/run" && printf '%s' "$input" | "$symlister" "$@")
  status=$?
}

run $'create\n# comment\n\nreset x y\n\tindented\n' m master
check "comments, blank lines and words after the name" \
  'static struct fkntab master_fkntab[] =
{
    {"create", 0, 0},
    {"reset", 0, 0},
    {"", 0, 0},
    {NULL, 0, 0}
};' \
  '#define M_CREATE 0
#define M_RESET 1
#define M_ 2'

long=$(printf 'a%.0s' {1..150})$(printf 'b%.0s' {1..50})
first=${long:0:159}
rest=${long:159}
run "$long"$'\n' m master
check "a 200-character line is two pieces" \
  "static struct fkntab master_fkntab[] =
{
    {\"$first\", 0, 0},
    {\"$rest\", 0, 0},
    {NULL, 0, 0}
};" \
  "#define M_${first^^} 0
#define M_${rest^^} 1"

run '' m master
check "an empty list" \
  'static struct fkntab master_fkntab[] =
{
    {NULL, 0, 0}
};' ''

run $'create\n' m
if [ "$status" != 1 ] || [ -n "$(ls -A "$work/run")" ]; then
  echo "FAIL one argument: status $status, files: $(ls -A "$work/run")"
  failures=$((failures + 1))
else
  echo "ok one argument"
fi

echo "$failures failed"
[ "$failures" = 0 ]
