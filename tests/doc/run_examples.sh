#!/usr/bin/env bash
# Runs the example of every page of the reference:
#   run_examples.sh DRIVER DOCDIR [PAGE...]
# Each page (DOCDIR/efun/*.md, DOCDIR/apply/*.md) holds one fenced "lpc"
# block, a complete object with a function example(), and one fenced
# "result" block, the exact text that example() prints (with the test
# mudlib's write(), which goes to standard output when no user listens).  The object runs
# in a copy of the LPC test mudlib (plus the fixtures of tests/doc/lib) as
# /doc/<kind>_<page>.c, through the mudlib's usual test runner, so the
# driver's whole output must be the stated result followed by the
# runner's "ok test_example" and "1 passed, 0 failed".  A page without
# both blocks, or whose output differs, fails the step.
set -u
if [ $# -lt 2 ]; then
  echo "usage: run_examples.sh DRIVER DOCDIR [PAGE...]" >&2
  exit 2
fi
driver=$1 docdir=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/ports.sh"
mudlib=$(mktemp -d)
trap 'rm -rf "$mudlib"' EXIT
cp -r "$here/../lpc/." "$mudlib/"
cp -r "$here/lib/." "$mudlib/"
mkdir -p "$mudlib/doc"

# block PAGE TAG: the lines between "```TAG" and the next "```".
block() {
  awk -v tag="$2" '$0 == "```" tag { on = 1; n++; next }
                   on && $0 == "```" { on = 0; next }
                   on && n == 1 { print }' "$1"
}

if [ $# -eq 0 ]; then set -- "$docdir"/efun/*.md "$docdir"/apply/*.md; fi
pages=0 failed=0
for page in "$@"; do
  pages=$((pages + 1))
  kind=$(basename "$(dirname "$page")") name=$(basename "$page" .md)
  file=doc/${kind}_$name
  code=$(block "$page" lpc) want=$(block "$page" result)
  if [ -z "$code" ] || ! grep -q '^```result$' "$page"; then
    echo "FAIL $kind/$name: no lpc or result block"
    failed=$((failed + 1))
    continue
  fi
  { printf '%s\n' "$code"; printf 'void test_example() { example(); }\n'; } > "$mudlib/$file.c"
  for attempt in 1 2 3 4 5; do
    port=$(free_port) svc=$(free_port)
    got=$(timeout 60 "$driver" -N "-m$mudlib" "-p$svc" "-ftest /$file" "$port" 2>&1)
    driver_port_taken "$got" || break
  done
  # The driver's own start and end lines frame every run; drop them.
  got=$(printf '%s\n' "$got" | sed -e '1{/^secure\/simul_efun\.c loaded: /d}' -e '${/^Shutdown by master object\.$/d}')
  expected=$(printf '%s\nok test_example\n1 passed, 0 failed' "$want")
  [ -z "$want" ] && expected=$(printf 'ok test_example\n1 passed, 0 failed')
  if [ "$got" != "$expected" ]; then
    echo "FAIL $kind/$name: the output differs from the stated result"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got") | sed 's/^/    /'
    failed=$((failed + 1))
  fi
done
echo "$pages pages, $failed failed"
[ "$pages" -gt 0 ] && [ "$failed" -eq 0 ]
