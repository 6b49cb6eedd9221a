#!/usr/bin/env bash
# The driver's own allocator against the system's, side by side: every
# workload runs REPEAT times (default 5) in each of two drivers, the runs
# of the two alternating, pinned to one CPU when taskset is there; the
# median processor time (user and system) and the median peak resident
# size count.  Processor time rather than wall time: on a shared machine
# the pinned CPU may be busy with others.  The net
# workload follows unless WORKLOADS is set.
#
#   OWN=driver-with-own-malloc SYSTEM=driver-with-system-malloc bench/alloc.sh
#
# Defaults: build-own/driver (configured with -DDRIVER_OWN_MALLOC=ON) and
# build-system/driver (-DDRIVER_OWN_MALLOC=OFF).  clones_held keeps
# 500,000 clones alive at once, for the size of a full heap.
set -u
repeat=${REPEAT:-5}
here=$(dirname "$0")
own=$(realpath -m "${OWN:-$here/../build-own/driver}")
system=$(realpath -m "${SYSTEM:-$here/../build-system/driver}")
cd "$here"
read -r -a workloads <<< "${WORKLOADS:-fib intloop strings mappings calls clones clones_held save alarms sprintf sort}"
for d in "$own" "$system"; do
  if [ ! -x "$d" ]; then
    echo "alloc.sh: no driver at $d" >&2
    exit 1
  fi
done
if [ ! -x /usr/bin/time ]; then
  echo "alloc.sh: /usr/bin/time is missing (Debian package time)" >&2
  exit 1
fi
pin=()
if command -v taskset >/dev/null; then
  cpus=$(taskset -pc $$ 2>/dev/null | sed 's/.*: //')
  last=${cpus##*,}
  last=${last##*-}
  [ -n "$last" ] && pin=(taskset -c "$last")
fi
port=$((30000 + RANDOM % 10000))

# one DRIVER WORKLOAD: prints "seconds kilobytes checksum" of one run.
one() {
  local out u s k
  out=$( { /usr/bin/time -f 'TIME %U %S %M' "${pin[@]}" "$1" -N -l -t "-m$PWD/lib" "-fbench $2" "$port"; } 2>&1)
  read -r u s k <<< "$(printf '%s\n' "$out" | sed -n 's/^TIME //p' | tail -n 1)"
  printf '%s %s %s\n' "$(echo "$u + $s" | bc -l)" "$k" "$(printf '%s\n' "$out" | sed -n 's/^checksum[ ]*//p' | tail -n 1)"
}

median() { sort -g | sed -n "$(( (repeat + 1) / 2 ))p"; }

echo "Median of $repeat runs each, the two drivers alternating; ratio = own / system"
echo "(below 1: the own allocator is faster or smaller)."
printf '%-12s %9s %9s %7s %11s %11s %7s  %s\n' workload own/cpu-s sys/cpu-s ratio own/KB system/KB ratio checksum
status=0
for w in "${workloads[@]}"; do
  ot=() ok=() st=() sk=() osum= ssum=
  for ((r = 0; r < repeat; r++)); do
    read -r t k osum <<< "$(one "$own" "$w")"
    ot+=("$t") ok+=("$k")
    read -r t k ssum <<< "$(one "$system" "$w")"
    st+=("$t") sk+=("$k")
  done
  o_t=$(printf '%s\n' "${ot[@]}" | median) s_t=$(printf '%s\n' "${st[@]}" | median)
  o_k=$(printf '%s\n' "${ok[@]}" | median) s_k=$(printf '%s\n' "${sk[@]}" | median)
  note=$osum
  if [ "$osum" != "$ssum" ]; then
    note="MISMATCH own=$osum system=$ssum"
    status=1
  fi
  printf '%-12s %9.2f %9.2f %7.2f %11d %11d %7.3f  %s\n' "$w" "$o_t" "$s_t" \
    "$(echo "$o_t / $s_t" | bc -l)" "$o_k" "$s_k" "$(echo "$o_k / $s_k" | bc -l)" "$note"
done
if [ -z "${WORKLOADS:-}" ]; then
  for d in own system; do
    echo
    echo "net, $d allocator:"
    if [ "$d" = own ]; then python3 net.py "$own" || status=1; else python3 net.py "$system" || status=1; fi
  done
fi
exit $status
