#!/usr/bin/env bash
# make install PREFIX=...: the driver and hname land in PREFIX/bin, the
# world in PREFIX/lib without run-time state, and the installed driver,
# started anywhere without -m, runs the installed world and starts the
# installed resolver.  The install tree is built in a temporary directory
# and the source tree is left as it was.  Only the release tree runs it
# (it builds the driver once more).
#   install.sh SOURCE_DIR SANITIZE
set -u
src=$1
[ "$2" = 1 ] && exit 77
. "$src/tests/lib/ports.sh"
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
check() {
  if eval "$2"; then echo "ok $1"; else echo "not ok $1"; failures=$((failures + 1)); fi
}

before=$(git -C "$src" status --porcelain --ignored 2>/dev/null)
prefix="$work/prefix"
if ! make -C "$src" install PREFIX="$prefix" INSTALL_BUILD="$work/build" >"$work/make.out" 2>&1; then
  echo "not ok make install"; sed 's/^/  /' "$work/make.out"; exit 1
fi
check "driver installed" '[ -x "$prefix/bin/driver" ]'
check "hname installed" '[ -x "$prefix/bin/hname" ]'
check "the world installed" '[ -f "$prefix/lib/secure/master.c" ] && [ -f "$prefix/lib/room/square.c" ]'
check "no run-time state installed" '[ ! -e "$prefix/lib/data" ] && [ ! -e "$prefix/lib/home" ] && [ ! -e "$prefix/lib/.gitignore" ]'
check "only bin and lib under the prefix" '[ "$(ls "$prefix" | tr "\n" " ")" = "bin lib " ]'
after=$(git -C "$src" status --porcelain --ignored 2>/dev/null)
check "the source tree is unchanged" '[ "$before" = "$after" ]'

mkdir "$work/elsewhere"
for attempt in 1 2 3 4 5; do
  port=$(free_port)
  (cd "$work/elsewhere" && exec "$prefix/bin/driver" "-p$(free_port)" "$port") >"$work/out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    driver_port_taken "$work/out" && break
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2).close()" 2>/dev/null && break
    sleep 0.1
  done
  driver_port_taken "$work/out" || break
  wait "$pid"
done
banner=$(python3 - "$port" <<'PY'
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), 5)
s.settimeout(5)
data = b""
while b"What is your name: " not in data:
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
print(data.decode("latin1"))
PY
)
check "the installed driver runs the installed world" '[[ "$banner" == *"Welcome to Lanternfall."* ]]'
check "its state goes into the installed world" '[ -d "$prefix/lib/data/players" ]'
child=$(pgrep -P "$pid" | head -n 1)
check "the installed resolver runs" '[ -n "$child" ] && [ "$(readlink "/proc/$child/exe")" = "$prefix/bin/hname" ]'
kill "$pid"; wait "$pid" 2>/dev/null; pid=
check "nothing was written where it started" '[ -z "$(ls -A "$work/elsewhere")" ]'
echo "$failures failed"
[ "$failures" -eq 0 ]
