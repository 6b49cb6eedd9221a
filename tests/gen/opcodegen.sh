#!/usr/bin/env bash
# opcodegen on small inputs: the table text and lang.y of a normal spec, each
# limit at its edge and one past it, every error message with its exit
# status, and the shape of the build's own generated files.
#
# usage: opcodegen.sh OPCODEGEN GEN_DIR
set -u
opcodegen=$(realpath "$1")
gen_dir=$(realpath "$2")
fixtures=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

# run SPEC: runs opcodegen in a fresh directory holding SPEC as func_spec.i
# (none for "-"), the fixture grammar pieces and a stale lang.y.
run() {
  rm -rf "$work/run"
  mkdir "$work/run"
  [ "$1" != - ] && cp "$1" "$work/run/func_spec.i"
  cp "$fixtures/prelang.y" "$fixtures/postlang.y" "$work/run"
  echo stale >"$work/run/lang.y"
  (cd "$work/run" && "$opcodegen" >stdout 2>stderr)
  status=$?
}

# expect_error NAME STATUS MESSAGE: nothing on standard output, the message
# alone on standard error, and lang.y left as it was.
expect_error() {
  local name=$1 want_status=$2 want_err=$3
  local err
  err=$(cat "$work/run/stderr")
  if [ "$status" != "$want_status" ] || [ "$err" != "$want_err" ] ||
    [ -s "$work/run/stdout" ] || [ "$(cat "$work/run/lang.y")" != stale ]; then
    fail "$name: status $status (want $want_status), stderr [$err] (want [$want_err])"
  else
    echo "ok $name"
  fi
}

expect_success() {
  local name=$1
  if [ "$status" != 0 ] || [ -s "$work/run/stderr" ]; then
    fail "$name: status $status, stderr [$(cat "$work/run/stderr")]"
  else
    echo "ok $name"
  fi
}

# repeat TEXT N SEP: TEXT N times joined by SEP.
repeat() {
  local out=$1 i
  for ((i = 1; i < $2; i++)); do out+="$3$1"; done
  printf '%s' "$out"
}

# letters N: a word of N letters.
letters() { repeat a "$1" ""; }

write_func_spec() { printf '%s' "$1" >"$work/spec"; }

# --- a normal spec: sorting, shared runs, defaults, "...", void, 254 -------
run "$fixtures/small_spec.i"
if [ "$status" != 0 ] || [ -s "$work/run/stderr" ] ||
  ! cmp -s "$work/run/stdout" "$fixtures/small_spec.out" ||
  ! cmp -s "$work/run/lang.y" "$fixtures/small_spec.lang.y"; then
  fail "small spec: status $status"
  diff "$fixtures/small_spec.out" "$work/run/stdout"
  diff "$fixtures/small_spec.lang.y" "$work/run/lang.y"
else
  echo "ok small spec"
fi

# --- files that cannot be opened ------------------------------------------
run -
expect_error "no func_spec.i" 1 "func_spec.i: No such file or directory"

for piece in prelang.y postlang.y; do
  run "$fixtures/small_spec.i"
  rm -f "$work/run/$piece"
  (cd "$work/run" && "$opcodegen" >stdout 2>stderr)
  status=$?
  # The table is already out when the grammar is assembled; no lang.y stays.
  if [ "$status" != 1 ] || [ "$(cat "$work/run/stderr")" != "$piece: No such file or directory" ] ||
    ! cmp -s "$work/run/stdout" "$fixtures/small_spec.out" || [ -e "$work/run/lang.y" ]; then
    fail "no $piece: status $status, stderr [$(cat "$work/run/stderr")]"
  else
    echo "ok no $piece"
  fi
done

# --- syntax errors and line counting --------------------------------------
while IFS='|' read -r name text want; do
  printf "$text" >"$work/spec"
  run "$work/spec"
  expect_error "syntax: $name" 1 "func_spec.i:$want: syntax error"
done <<'EOF'
after a line marker|int f();\n# 5 "func_spec"\nint g(int;\n|5
other hash lines only count|#pragma x\n# 7\n\nint f(@);\n|4
missing ";"|int f()\nint g();\n|2
end of input in a declaration|int f(int,\n|2
"..." needs three dots|mixed f(string, ..);\n|1
no name|int (int);\n|1
a digit is no word|int f2(int) 3;\n|1
default needs a name|object f(object default: );\n|1
"default" is no type|int f(default);\n|1
"status" is no type word|status f();\n|1
newlines in an operator name count|int \\+\n(int) 1;\n|2
EOF

# --- per-declaration argument entries: 126 fit, the 127th does not -------
# The long list is the third argument, whose mask is not written.
write_func_spec "int f(int, int, $(repeat int 121 '|'));"
run "$work/spec"
expect_success "126 argument entries"
write_func_spec "int f(int, int, $(repeat int 122 '|'));"
run "$work/spec"
expect_error "127 argument entries" 1 "func_spec.i:1: Too many arguments"

# --- the shared list: 199 entries fit, the 200th does not ----------------
# 63 x (int, 0) + (string, string, 0) + 34 x (string, 0) = 197 entries.
base="int a($(repeat int 63 ', '));
int b(string|string, $(repeat string 34 ', '));
"
write_func_spec "${base}int c(float);
"
run "$work/spec"
expect_success "199 shared entries"
write_func_spec "${base}int c(float|float);
"
run "$work/spec"
expect_error "200 shared entries" 1 "func_spec.i:3: Array 'arg_types' is too small"

# --- declarations: 2048 are collected, the 2049th is refused -------------
write_func_spec "$(repeat 'int f();' 2048 $'\n')"
run "$work/spec"
expect_success "2048 declarations"
write_func_spec "$(repeat 'int f();' 2049 $'\n')"
run "$work/spec"
expect_error "2049 declarations" 1 "func_spec.i:2049: Too many declarations"

# --- argument types -------------------------------------------------------
write_func_spec $'int f(int);\nint g(unknown, int);\n'
run "$work/spec"
expect_error "unknown as argument 1" 1 "func_spec.i:2: Illegal type for argument"
# An unknown type would read as the end of its list, so no argument takes it.
write_func_spec $'int f(int, string, unknown);\n'
run "$work/spec"
expect_error "unknown as argument 3" 1 "func_spec.i:1: Illegal type for argument"
write_func_spec $'unknown f(unknown *);\n'
run "$work/spec"
expect_success "unknown array argument and result"

# --- word and operator lengths: 98 characters fit, 99 do not -------------
write_func_spec "int $(letters 98)();"
run "$work/spec"
expect_success "98-character word"
write_func_spec "int $(letters 99)();"
run "$work/spec"
expect_error "99-character word" 1 "Local buffer in ident() too small!"
write_func_spec "int \\$(repeat + 98 '')(int);"
run "$work/spec"
expect_success "98-character operator"
write_func_spec "int \\$(repeat + 99 '')(int);"
run "$work/spec"
expect_error "99-character operator" 1 "Local buffer in oper() too small!"

# --- mask text: 100 characters fit, 101 or more do not ---------------------
# Nine functions and a mixed make "T_FUNCTION|...|T_FUNCTION|0", 100 characters.
mask100="$(repeat function 9 '|')|mixed"
write_func_spec "int f($mask100);"
run "$work/spec"
expect_success "100-character mask"
write_func_spec "int f($mask100|mixed);"
run "$work/spec"
expect_error "102-character mask" 1 "Buffer overflow!"

# --- table line: 500 characters fit, 501 do not ---------------------------
# {"N",T,2,2,TYPE_NUMBER,M,M,0,D},\n is 228 characters besides N, T and D.
token="F$(letters 97)"
deflt="F$(letters 97)"
line_spec() {
  write_func_spec "int $(letters "$1") $token($mask100, $mask100 default: $deflt);"
}
line_spec 76
run "$work/spec"
expect_success "500-character table line"
if [ "$(awk 'NR == 2 { print length($0) + 1 }' "$work/run/stdout")" != 500 ]; then
  fail "500-character table line: the line is $(awk 'NR == 2 { print length($0) + 1 }' "$work/run/stdout") long"
fi
line_spec 77
run "$work/spec"
expect_error "501-character table line" 1 "Local buffer overwritten !"

# --- the build's own tables ------------------------------------------------
# 158 built-ins: efun_arg_types starts on line 162, and lang.y is the two
# pieces around one token line per built-in.
if [ "$(sed -n 162p "$gen_dir/efun_defs.inc")" != "int efun_arg_types[] = {" ]; then
  fail "built tables: line 162 is [$(sed -n 162p "$gen_dir/efun_defs.inc")]"
else
  echo "ok built tables: efun_arg_types on line 162"
fi
head_lines=$(wc -l <"$gen_dir/prelang.y")
body_lines=$(wc -l <"$gen_dir/postlang.y")
tokens=$(sed -n "$((head_lines + 1)),\$p" "$gen_dir/lang.y" | head -n -"$body_lines")
if [ "$(printf '%s\n' "$tokens" | grep -c '^%token F_[A-Z0-9_]*$')" != 158 ] ||
  [ "$(printf '%s\n' "$tokens" | wc -l)" != 158 ] ||
  [ "$(printf '%s\n' "$tokens" | sed -n '1p;$p' | tr '\n' ' ')" != "%token F_ABS %token F_WRITE_SOCKET " ]; then
  fail "built lang.y: the generated part is not the 158 built-in tokens"
else
  echo "ok built lang.y: 158 built-in tokens between the pieces"
fi

echo "$failures failed"
[ "$failures" = 0 ]
