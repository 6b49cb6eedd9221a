#!/usr/bin/env bash
# Signals reach the master's external_signal as tasks of the main loop.  A
# master with the apply decides what each signal does (the bundled world
# shuts down on TERM; a master that ignores TERM keeps the driver
# running); with no such apply HUP, INT and TERM start the normal shutdown,
# with the master's shutdown applies, and the other signals are dropped.
#   signals.sh DRIVER BUNDLED_MUDLIB
set -u
driver=$1
bundled=$2
. "$(dirname "$0")/../lib/ports.sh"
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; sed 's/^/  /' "$out"; failures=$((failures + 1)); }

# Two small worlds: a master without external_signal, and one whose
# external_signal reports each signal and shuts down only on USR1.
for mud in deaf deciding; do
  mkdir -p "$work/$mud/secure"
  : >"$work/$mud/secure/auto.c"
  : >"$work/$mud/secure/simul_efun.c"
done
echo 'mixed start_shutdown() { write_socket("start_shutdown\n"); return 0; }' >"$work/deaf/secure/master.c"
cat >"$work/deciding/secure/master.c" <<'LPC'
mixed start_shutdown() { write_socket("start_shutdown\n"); return 0; }
void external_signal(string name) {
    write_socket("signal " + name + "\n");
    if (name == "USR1")
        debug("shutdown");
}
LPC

# start MUDLIB: starts the driver into $pid with its output in $out and
# waits until the main loop runs; a new pair of ports when the telnet port
# was taken before the bind.
runs=0
start() {
  runs=$((runs + 1))
  out="$work/out$runs"
  for attempt in 1 2 3 4 5; do
    : >"$out"
    "$driver" -N "-m$1" "-p$(free_port)" "$(free_port)" >"$out" 2>&1 &
    pid=$!
    wait_for 'Setting up ipc.' && sleep 0.2
    driver_port_taken "$out" || return 0
    wait "$pid"
  done
}

# wait_for TEXT: true once the output holds TEXT (at most 10 seconds).
wait_for() {
  for _ in $(seq 100); do
    grep -qF -- "$1" "$out" && return 0
    sleep 0.1
  done
  return 1
}

# stops NAME: the driver ends with status 0 within 10 seconds.
stops() {
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -9 "$pid"
    wait "$pid"
    pid=
    fail "$1: the driver did not stop"
    return 1
  fi
  wait "$pid"
  local status=$?
  pid=
  if [ "$status" -ne 0 ] || ! grep -q 'Shutting down ipc...' "$out"; then
    fail "$1: status $status"
    return 1
  fi
  echo "ok $1"
}

# On a copy: the bundled world writes its saved state into its data/.
cp -r "$bundled" "$work/bundled"
rm -rf "$work/bundled/data" "$work/bundled/home"
start "$work/bundled"
kill -TERM "$pid"
stops "TERM shuts the bundled world down"

for sig in TERM INT HUP; do
  start "$work/deaf"
  kill "-$sig" "$pid"
  stops "$sig without external_signal starts the shutdown" &&
    { grep -q '^start_shutdown$' "$out" || fail "$sig without external_signal: no start_shutdown"; }
done

start "$work/deaf"
kill -USR1 "$pid"
sleep 0.5
if kill -0 "$pid" 2>/dev/null; then echo "ok USR1 without external_signal is dropped"; else fail "USR1 stopped the driver"; fi
kill -TERM "$pid"
stops "then TERM still starts the shutdown"

start "$work/deciding"
kill -TERM "$pid"
if wait_for 'signal TERM' && sleep 0.3 && kill -0 "$pid" 2>/dev/null; then
  echo "ok a master with external_signal keeps deciding on TERM"
else
  fail "the deciding master's driver ended on TERM"
fi
kill -USR1 "$pid"
stops "the deciding master shuts down on USR1" &&
  { grep -q '^signal USR1$' "$out" || fail "the deciding master did not see USR1"; }

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
