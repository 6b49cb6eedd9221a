#!/usr/bin/env bash
# Runs every workload in the driver, in Lua 5.4 and in Python 3, one after
# the other in the same run, and prints the times and the ratios.  Every
# command runs REPEAT times (default 5) pinned to one CPU (when taskset is
# there; the output names the CPU) and its median time counts, which
# keeps a busy machine from deciding the ratios.  The systems take turns:
# each round runs the driver, then Lua, then Python, so that a change in
# the machine's load during the run falls on all of them alike rather
# than on whichever ran then.  Each system's own empty run (the driver's
# boot and shutdown, an empty Lua chunk, an empty Python program) is
# subtracted from its times, so that start-up costs count for none of
# them.  Every implementation must print the same checksum.
set -u
repeat=${REPEAT:-5}
cd "$(dirname "$0")"
driver=${DRIVER:-../build/driver}
# WORKLOADS="fib strings" runs only those (and skips the net workload).
read -r -a workloads <<< "${WORKLOADS:-fib intloop strings mappings calls clones save alarms sprintf sort}"
port=$((30000 + RANDOM % 10000))
# One CPU of those this process may use: BENCH_CPU, or else the one that
# was idlest over a short look at /proc/stat (other work pinned to a CPU,
# such as another bench run, then stays out of the way), or else the last
# one, away from CPU 0, where interrupts tend to land.
idlest_cpu() {
  local allowed=$1 a b
  [ -r /proc/stat ] || return 1
  a=$(grep '^cpu[0-9]' /proc/stat)
  sleep 0.5
  b=$(grep '^cpu[0-9]' /proc/stat)
  # Idle jiffies (idle + iowait) gained per CPU; the CPU list is expanded
  # from taskset's "0-3,8" form.
  paste <(printf '%s\n' "$a") <(printf '%s\n' "$b") | awk -v allowed="$allowed" '
    BEGIN {
      n = split(allowed, parts, ",")
      for (i = 1; i <= n; i++) {
        if (split(parts[i], r, "-") == 2) { for (c = r[1]; c <= r[2]; c++) ok[c] = 1 }
        else ok[parts[i]] = 1
      }
    }
    {
      cpu = substr($1, 4)
      if (!(cpu in ok)) next
      half = NF / 2
      idle = ($(half + 5) + $(half + 6)) - ($5 + $6)
      if (best == "" || idle > best_idle) { best = cpu; best_idle = idle }
    }
    END { if (best == "") exit 1; print best }'
}
pin=()
if command -v taskset >/dev/null; then
  cpus=$(taskset -pc $$ 2>/dev/null | sed 's/.*: //')
  last=${cpus##*,}
  last=${last##*-}
  cpu=${BENCH_CPU:-$(idlest_cpu "$cpus" || echo "$last")}
  [ -n "$cpu" ] && pin=(taskset -c "$cpu")
fi

now() { date +%s.%N; }

# time_once CMD...: runs CMD once; sets `took` to its seconds and `out` to
# its output.
time_once() {
  local t0 t1
  t0=$(now)
  out=$("$@" 2>&1)
  t1=$(now)
  took=$(echo "$t1 - $t0" | bc -l)
}

# median TIMES...: the middle one of the sorted times.
median() {
  printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"
}

# checksum_of TEXT: the last "checksum" line's value, or "none".
checksum_of() {
  local sum
  sum=$(printf '%s\n' "$1" | sed -n 's/^checksum[ ]*//p' | tail -n 1)
  printf '%s' "${sum:-none}"
}

# run_rounds D L P: `repeat` rounds of the commands in the arrays named by
# D, L and P (an empty array is skipped); sets d_med, l_med, p_med to the
# median times, d_sum, l_sum, p_sum to the checksums of the last round and
# d_extra to the lines of the driver's last run that start with "alarm
# runs".
run_rounds() {
  local -n round_d=$1 round_l=$2 round_p=$3
  local r dt=() lt=() pt=()
  d_out="" l_out="" p_out=""
  for ((r = 0; r < repeat; r++)); do
    if [ ${#round_d[@]} -gt 0 ]; then time_once "${round_d[@]}"; dt+=("$took"); d_out=$out; fi
    if [ ${#round_l[@]} -gt 0 ]; then time_once "${round_l[@]}"; lt+=("$took"); l_out=$out; fi
    if [ ${#round_p[@]} -gt 0 ]; then time_once "${round_p[@]}"; pt+=("$took"); p_out=$out; fi
  done
  d_med=0 l_med=0 p_med=0
  [ ${#dt[@]} -gt 0 ] && d_med=$(median "${dt[@]}")
  [ ${#lt[@]} -gt 0 ] && l_med=$(median "${lt[@]}")
  [ ${#pt[@]} -gt 0 ] && p_med=$(median "${pt[@]}")
  d_sum=$(checksum_of "$d_out")
  l_sum=$(checksum_of "$l_out")
  p_sum=$(checksum_of "$p_out")
  d_extra=$(printf '%s\n' "$d_out" | grep '^alarm runs' | tail -n 1)
}

drive() { "${pin[@]}" "$driver" -N -l -t "-m$PWD/lib" "$@" "$port"; }
lua() { "${pin[@]}" lua5.4 "$@"; }
python() { "${pin[@]}" python3 "$@"; }

for tool in "$driver" lua5.4 python3 bc; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench: $tool is missing (make bench builds the driver and installs the others)" >&2
    exit 1
  fi
done

dcmd=(drive -fempty) lcmd=(lua -e '') pcmd=(python -c '')
run_rounds dcmd lcmd pcmd
empty_time=$d_med lua_empty=$l_med python_empty=$p_med

echo "Times in seconds, median of $repeat rounds less each system's empty run${pin[*]:+, on CPU ${pin[2]}};"
echo "the ratios are driver time / other time:"
echo "below 1 means the driver is faster."
printf '%-10s %10s %10s %10s %9s %9s  %s\n' workload driver/s lua/s python/s vs-lua vs-python checksum
status=0
for w in "${workloads[@]}"; do
  dcmd=(drive "-fbench $w") lcmd=() pcmd=(python "py/$w.py")
  # A workload without a Lua version (no JSON in Lua's library) is
  # compared with Python only.
  [ -f "lua/$w.lua" ] && lcmd=(lua "lua/$w.lua")
  run_rounds dcmd lcmd pcmd
  [ ${#lcmd[@]} -eq 0 ] && l_sum=$d_sum
  dt=$(echo "$d_med - $empty_time" | bc -l)
  pt=$(echo "$p_med - $python_empty" | bc -l)
  if [ ${#lcmd[@]} -eq 0 ]; then lt=0; else lt=$(echo "$l_med - $lua_empty" | bc -l); fi
  ds=$d_sum ls=$l_sum ps=$p_sum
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
