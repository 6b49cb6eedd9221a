#!/usr/bin/env bash
# The bundled world through real clients: the Debian telnet client and
# tintin++, each inside its own tmux pane (send-keys types, capture-pane
# reads).  Two characters are created, walk, pick things up and drop
# them, talk to each other, quit, come back and find what they carried;
# no password ever shows on a screen; a builder edits a room with ed (once
# the driver has its editor).  Everything runs on loopback, on a
# temporary copy of lib/, and every wait is bounded.
#   clients.sh DRIVER
set -u
driver=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/ports.sh"
work=$(mktemp -d)
sock="$work/tmux.sock"
pid=
cleanup() {
  tmux -S "$sock" kill-server 2>/dev/null
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0

for tool in telnet tmux /usr/games/tt++; do
  command -v "$tool" >/dev/null || { echo "FAIL $tool is not installed (make deps-test)"; exit 1; }
done

cp -r "$here/../../lib" "$work/lib"
rm -rf "$work/lib/data" "$work/lib/home"
for attempt in 1 2 3 4 5; do
  port=$(free_port)
  "$driver" -N "-m$work/lib" "-p$(free_port)" "$port" >"$work/out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    driver_port_taken "$work/out" && break
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2).close()" 2>/dev/null && break
    sleep 0.1
  done
  driver_port_taken "$work/out" || break
  wait "$pid"
done

# A window stays after its client exits (remain-on-exit), so that the
# last words of a closed connection can still be read.
screen() { tmux -S "$sock" capture-pane -p -J -S -2000 -t "$1"; }
# tmux reads a semicolon that ends an argument as the end of its command,
# so that one is escaped.
type_line() {
  local text=$2
  [[ "$text" == *';' ]] && text="${text%;}\\;"
  tmux -S "$sock" send-keys -t "$1" -l -- "$text"
  tmux -S "$sock" send-keys -t "$1" Enter
}

# wait_for PANE TEXT [COUNT]: until TEXT shows COUNT times (default 1).
wait_for() {
  local want=${3:-1}
  for _ in $(seq 150); do
    [ "$(screen "$1" | grep -cF -- "$2")" -ge "$want" ] && return 0
    sleep 0.1
  done
  return 1
}

# step NAME PANE LINE TEXT [COUNT]: types LINE, then waits for TEXT.
step() {
  type_line "$2" "$3"
  if wait_for "$2" "$4" "${5:-1}"; then
    echo "ok $1"
  else
    echo "not ok $1: no \"$4\" on the screen of $2"
    screen "$2" | tail -n 15 | sed 's/^/  | /'
    failures=$((failures + 1))
  fi
}

check() {
  if eval "$2"; then echo "ok $1"; else echo "not ok $1"; failures=$((failures + 1)); fi
}

start_client() {  # start_client PANE-NAME telnet|tintin
  if [ "$2" = telnet ]; then
    cmd="telnet 127.0.0.1 $port"
  else
    cmd="/usr/games/tt++ -G -e '#session lf 127.0.0.1 $port'"
  fi
  if tmux -S "$sock" has-session 2>/dev/null; then
    tmux -S "$sock" new-window -d -n "$1" "$cmd"
  else
    tmux -S "$sock" new-session -d -s w -n "$1" -x 150 -y 50 "$cmd" \; \
      set-option -g remain-on-exit on
  fi
  wait_for "$1" "What is your name:" || { echo "not ok $2 connects"; failures=$((failures + 1)); }
}

start_client ann telnet
step "telnet: name of a new character" ann ann "Choose a password"
step "telnet: password" ann "annsecret" "Type it again"
step "telnet: confirmation" ann "annsecret" "Welcome, Ann."
step "telnet: walk west" ann w "The market"
step "telnet: get" ann "get two apples" "You take a red apple and a red apple."
step "telnet: walk back" ann e "Exits: east, north, south, up, west." 2
step "telnet: drop" ann "drop apple" "You drop a red apple."

start_client bob tintin
step "tintin: name of a new character" bob bob "Choose a password"
step "tintin: password" bob "bobsecret" "Type it again"
step "tintin: confirmation" bob "bobsecret" "Welcome, Bob."
step "tintin: sees the dropped apple" bob look "You see a red apple and Ann here."
step "tintin: get" bob "get apple" "You take a red apple."
step "tintin: say" bob "say hello from tintin" "You say: hello from tintin"
check "telnet hears the say" 'wait_for ann "Bob says: hello from tintin"'
step "telnet: tell" ann "tell bob hello from telnet" "You tell Bob: hello from telnet"
check "tintin hears the tell" 'wait_for bob "Ann tells you: hello from telnet"'

step "telnet: quit" ann quit "Your character is saved.  Goodbye."
step "tintin: quit" bob quit "Your character is saved.  Goodbye."
tmux -S "$sock" kill-window -t ann 2>/dev/null
tmux -S "$sock" kill-window -t bob 2>/dev/null

start_client ann2 telnet
step "telnet: log in again" ann2 ann "Password:"
step "telnet: password again" ann2 "annsecret" "Welcome back, Ann."
step "telnet: the apple came back" ann2 i "You carry a red apple."
start_client bob2 tintin
step "tintin: log in again" bob2 bob "Password:"
step "tintin: password again" bob2 "bobsecret" "Welcome back, Bob."
step "tintin: the apple came back" bob2 i "You carry a red apple."

for pane in ann2 bob2; do
  check "no password on the screen of $pane" '! screen $pane | grep -qE "annsecret|bobsecret"'
done
check "no password in the driver's output" '! grep -qE "annsecret|bobsecret" "$work/out"'

# A builder (Ann, the administrator) writes a room with ed, updates it and
# sees it, then changes it.  While the driver has no editor yet this part
# says so and is skipped.
type_line ann2 "ed workshop.c"
if wait_for ann2 "ed() is not implemented yet."; then
  echo "skip ed: the driver's editor is not implemented yet"
else
  for line in a 'inherit "std/room";' 'void create() {' '    ::create();' \
              '    set_short("The workshop");' '    set_long("Shavings cover the floor.\n");' \
              '    add_exit("out", "room/square");' '}' . w q; do
    type_line ann2 "$line"; sleep 0.2
  done
  step "ed: update the new room" ann2 "update workshop" "Updated /home/ann/workshop."
  step "ed: the room is there" ann2 "goto workshop" "Shavings cover the floor."
  type_line ann2 "ed workshop.c"; sleep 0.5
  for line in '/Shavings/d' '-1a' '    set_long("The floor is swept.\n");' . w q; do
    type_line ann2 "$line"; sleep 0.2
  done
  step "ed: update after the change" ann2 "update here" "Updated /home/ann/workshop." 2
  step "ed: the change is seen" ann2 look "The floor is swept."
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
