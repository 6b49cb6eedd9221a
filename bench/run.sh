#!/usr/bin/env bash
# Runs every workload in the driver, in Lua 5.4 and in Python 3, one after
# the other in the same run, and prints the times and the ratios.  Every
# command runs REPEAT times (default 5) pinned to one CPU (when taskset is
# there) and its median time counts, which keeps a busy machine from
# deciding the ratios.  Each system's own empty run (the driver's boot and
# shutdown, an empty Lua chunk, an empty Python program) is subtracted from
# its times, so that start-up costs count for none of them.  Every
# implementation must print the same checksum.
set -u
repeat=${REPEAT:-5}
cd "$(dirname "$0")"
driver=${DRIVER:-../build/driver}
# WORKLOADS="fib strings" runs only those (and skips the net workload).
read -r -a workloads <<< "${WORKLOADS:-fib intloop strings mappings calls clones save alarms sprintf sort}"
port=$((30000 + RANDOM % 10000))
# One CPU of those this process may use: the last one, away from CPU 0,
# where interrupts tend to land.
pin=()
if command -v taskset >/dev/null; then
  cpus=$(taskset -pc $$ 2>/dev/null | sed 's/.*: //')
  last=${cpus##*,}
  last=${last##*-}
  [ -n "$last" ] && pin=(taskset -c "$last")
fi

now() { date +%s.%N; }

# run_timed OUTVAR CMD...: runs CMD `repeat` times, stores "median-seconds
# checksum" in OUTVAR (the checksum of the last run).
run_timed() {
  local var=$1; shift
  local t0 t1 out sum r times=()
  for ((r = 0; r < repeat; r++)); do
    t0=$(now)
    out=$("$@" 2>&1)
    t1=$(now)
    times+=("$(echo "$t1 - $t0" | bc -l)")
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (repeat + 1) / 2 ))p")
  sum=$(printf '%s\n' "$out" | sed -n 's/^checksum[ ]*//p' | tail -n 1)
  printf -v "$var" '%s %s' "$median" "${sum:-none}"
  extra=$(printf '%s\n' "$out" | grep '^alarm runs' | tail -n 1)
}

drive() { "${pin[@]}" "$driver" -N -l -t "-m$PWD/lib" "$@" "$port"; }

for tool in "$driver" lua5.4 python3 bc; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench: $tool is missing (make bench builds the driver and installs the others)" >&2
    exit 1
  fi
done

run_timed empty drive -fempty
empty_time=${empty%% *}
lua() { "${pin[@]}" lua5.4 "$@"; }
python() { "${pin[@]}" python3 "$@"; }
run_timed empty lua -e ''
lua_empty=${empty%% *}
run_timed empty python -c ''
python_empty=${empty%% *}

echo "Times in seconds, median of $repeat runs less each system's empty run;"
echo "the ratios are driver time / other time:"
echo "below 1 means the driver is faster."
printf '%-10s %10s %10s %10s %9s %9s  %s\n' workload driver/s lua/s python/s vs-lua vs-python checksum
status=0
for w in "${workloads[@]}"; do
  run_timed d drive "-fbench $w"
  d_extra=$extra
  # A workload without a Lua version (no JSON in Lua's library) is
  # compared with Python only.
  if [ -f "lua/$w.lua" ]; then run_timed l lua "lua/$w.lua"; else l="0 ${d#* }"; fi
  run_timed p python "py/$w.py"
  dt=$(echo "${d%% *} - $empty_time" | bc -l)
  pt=$(echo "${p%% *} - $python_empty" | bc -l)
  if [ "${l%% *}" = 0 ]; then lt=0; else lt=$(echo "${l%% *} - $lua_empty" | bc -l); fi
  ds=${d#* } ls=${l#* } ps=${p#* }
  if [ "$ds" != "$ls" ] || [ "$ls" != "$ps" ]; then
    note="MISMATCH driver=$ds lua=$ls python=$ps"
    status=1
  else
    note=$ds
  fi
  if [ "$lt" = 0 ]; then
    printf '%-10s %10.3f %10s %10.3f %9s %9.2f  %s\n' "$w" "$dt" - "$pt" - "$(echo "$dt / $pt" | bc -l)" "$note"
  else
    printf '%-10s %10.3f %10.3f %10.3f %9.2f %9.2f  %s\n' "$w" "$dt" "$lt" "$pt" \
      "$(echo "$dt / $lt" | bc -l)" "$(echo "$dt / $pt" | bc -l)" "$note"
  fi
  # Lines a workload reports besides its checksum (alarms: time per run).
  printf '%s\n' "$d_extra" | sed '/^$/d; s/^/    /'

done
# The net workload: clients on loopback sending commands to a verb.
if [ -n "${WORKLOADS:-}" ]; then exit $status; fi
echo
echo "net: commands through the command parser, each client waiting for every answer"
python3 net.py "$driver" || status=1
if [ "$status" -ne 0 ]; then
  echo "bench: the implementations disagree on a checksum (MISMATCH above)" >&2
fi
exit $status
