#!/usr/bin/env bash
# A user's command lines through the command parser over a real
# connection: verbs, the verb kind without a blank, "What?" for unknown
# commands, notify_fail with and without priority, and find_player.  The
# driver runs on the commands_mud mudlib on free loopback ports.
set -u
driver=$(realpath "$1")
mud=$(cd "$(dirname "$0")/commands_mud" && pwd)
work=$(mktemp -d)
. "$(dirname "$0")/../lib/ports.sh"
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

for attempt in 1 2 3 4 5; do
  port=$(free_port)
  (cd "$work" && exec timeout -k 2 30 "$driver" -N "-m$mud" "-p$(free_port)" "$port") >"$work/out" 2>&1 &
  pid=$!
  for _ in $(seq 50); do
    grep -q 'Socket already bound!' "$work/out" && break
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2).close()" 2>/dev/null && break
    sleep 0.1
  done
  driver_port_taken "$work/out" || break
  wait "$pid"
done

# Sends each line after the previous answer (up to its prompt) and prints
# the answers, telnet negotiation removed and CR LF turned into LF.
transcript=$(python3 - "$port" <<'PY'
import re, socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), 5)
s.settimeout(5)
buf = b""
def until(marker):
    global buf
    while marker not in buf:
        data = s.recv(4096)
        if not data:
            break
        buf += data
    text, _, buf = buf.partition(marker)
    text = re.sub(rb"\xff[\xfb-\xfe].|\xff[\xf0-\xfa]", b"", text)
    return text.replace(b"\r\n", b"\n").decode("latin-1")
print(until(b"ready\r\n"), end="")
for line in ["look", "dance", "take", "take coin", "wave", "jump", "'hello there", "who", "quit"]:
    s.sendall(line.encode() + b"\r\n")
    marker = b"Bye.\r\n" if line == "quit" else b"> "
    print(line + ": " + until(marker).replace("\n", "|"))
PY
)
want="look: A plain room.|
dance: What?|
take: Take what?|
take coin: Taken coin.|
wave: You cannot wave.|
jump: Not here.|
'hello there: You say: hello there|
who: found|
quit: "
wait "$pid"
status=$?
if [ "$transcript" != "$want" ] || [ "$status" != 0 ]; then
  echo "FAIL: status $status"
  echo "got:"; printf '%s\n' "$transcript"
  echo "want:"; printf '%s\n' "$want"
  echo "driver output:"; cat "$work/out"
  exit 1
fi
echo "ok commands over a connection"
