# Port helpers for scripts that start the driver.  Sourced.
#
# Every driver that reaches its main loop binds a telnet port and a service
# port, and many drivers run at once on this machine, so each run takes
# ports the kernel reports free at that moment.  A port can still be taken
# between the check and the driver's bind; the driver then exits with
# "Socket already bound!" and callers retry (driver_port_taken).

# Prints one TCP port that nothing is bound to right now.
free_port() {
  command -v python3 >/dev/null || { echo $((20000 + RANDOM % 30000)); return; }
  python3 -c 'import socket
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("", 0))
print(s.getsockname()[1])'
}

# True when a driver's output (file or text in $1) says that its telnet
# port was taken.
driver_port_taken() {
  if [ -f "$1" ]; then grep -q 'Socket already bound!' "$1"; else [[ "$1" == *'Socket already bound!'* ]]; fi
}
