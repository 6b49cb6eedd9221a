#!/usr/bin/env bash
# Inherit tables beyond the one-byte inherit operand.  Every program here
# also inherits the auto object, so b<N> stands at entry 2N+1 of a program
# that inherits b0, b1, ... in order, or at 2N+2 behind "pair" (which
# brings three entries).  Variables are reached through entries up to
# 254, calls through entries up to 255; past that the compilation fails
# with a clear error instead of reading another program's slots.
set -u
driver=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/secure" "$work/b"
: >"$work/secure/auto.c"
: >"$work/secure/simul_efun.c"
cat >"$work/secure/master.c" <<'LPC'
void
flag(string s)
{
    mixed res;
    string err = catch(res = call_other(s, "go"));

    write_socket(err ? "error " + err : "result " + res + "\n");
    debug("shutdown");
}
LPC
for n in $(seq 0 128); do
  printf 'int v%d;\nint f%d() { return %d; }\nint get%d() { return v%d; }\n' \
    "$n" "$n" "$n" "$n" "$n" >"$work/b/b$n.c"
  printf 'nomask int n%d() { return %d; }\n' "$n" "$n" >>"$work/b/b$n.c"
done
printf 'inherit "b/b0";\n' >"$work/pair.c"
failures=0
. "$(dirname "$0")/../lib/ports.sh"
port=$(free_port) svc=$(free_port)

# inherits FIRST LAST [pair]: the inherit lines of b<FIRST> .. b<LAST>.
inherits() {
  [ "${3:-}" = pair ] && echo 'inherit "pair";'
  for n in $(seq "$1" "$2"); do echo "inherit \"b/b$n\";"; done
}

# run NAME WANT_STDOUT WANT_STDERR_LINE: compiles t.c (already written)
# through call_other and compares the answer and the first compile error.
run() {
  local name=$1 want_out=$2 want_err=$3 out err
  out=$(timeout -k 5 60 "$driver" -N "-m$work" "-p$svc" -ft "$port" 2>"$work/stderr" |
        grep -v 'loaded: 0 functions')
  err=$(grep -m1 '^t.c: ' "$work/stderr")
  if [ "$out" != "$want_out" ] || [ "$err" != "$want_err" ]; then
    printf 'FAIL %s\n  stdout [%s] (want [%s])\n  error [%s] (want [%s])\n' \
      "$name" "$out" "$want_out" "$err" "$want_err"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

{ inherits 1 126 pair
  echo 'string go() { v126 = 5; v1 = 3; return f126() + " " + v126 + " " + get126() + " " + get1(); }'
} >"$work/t.c"
run "variable through entry 254" "result 126 5 5 3" ""

{ inherits 0 127
  echo 'int go() { return v127; }'
} >"$work/t.c"
run "variable through entry 255" "error *Error in loading object" \
  "t.c: Too many inherited programs (inherit entry 255 out of reach) line 129"

{ inherits 0 127
  echo 'string go() { return f127() + " " + get127() + " " + f0(); }'
} >"$work/t.c"
run "call through entry 255" "result 127 0 0" ""

{ inherits 0 128
  echo 'int go() { return f128(); }'
} >"$work/t.c"
run "call through entry 257" "error *Error in loading object" \
  "t.c: Too many inherited programs (inherit entry 257 out of reach) line 130"

# A nomask function's value is bound to its entry by the inherit byte.
{ inherits 0 127
  echo 'int go() { function f = &n127(); return f(); }'
} >"$work/t.c"
run "bound function value through entry 255" "result 127" ""

{ inherits 0 128
  echo 'int go() { function f = &n128(); return f(); }'
} >"$work/t.c"
run "bound function value through entry 257" "error *Error in loading object" \
  "t.c: Too many inherited programs (inherit entry 257 out of reach) line 130"

{ inherits 0 127
  echo 'function go() { return &f127(); }'
  echo 'private int own() { return 1; }'
  echo 'int go2() { return own(); }'
} >"$work/t.c"
run "own call through entry 256" "error *Error in loading object" \
  "t.c: Too many inherited programs (inherit entry 256 out of reach) line 131"
[ "$failures" -eq 0 ]
