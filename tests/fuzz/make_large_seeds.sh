#!/usr/bin/env bash
# Writes large generated LPC programs into DIR, as fuzz seeds that reach
# the limits small inputs never reach: tens of thousands of functions and
# variables, deep nesting of expressions, blocks and literals, long
# strings, big switches and macro expansion at length.  Each file stays
# below 1 MB, the targets' largest input.
#   make_large_seeds.sh DIR
set -euo pipefail
dir=${1:?usage: make_large_seeds.sh DIR}
mkdir -p "$dir"

# repeat N TEXT: TEXT N times, each "%d" in it replaced by the index.
repeat() { awk -v n="$1" -v t="$2" 'BEGIN { for (i = 0; i < n; i++) printf t, i, i }'; }

repeat 60000 'void f%d(){}\n' >"$dir/large_functions.c"
{ repeat 40000 'int v%d;\n'; echo 'int get() { return v39999; }'; } >"$dir/large_variables.c"
{ echo 'int f() { return'; repeat 6000 '('; echo 1; repeat 6000 ')'; echo '; }'; } >"$dir/deep_parens.c"
{ echo 'mixed f() { return'; repeat 6000 '({'; echo 1; repeat 6000 '})'; echo '; }'; } >"$dir/deep_arrays.c"
{ echo 'mixed f() { return'; repeat 4000 '([1:'; echo 1; repeat 4000 '])'; echo '; }'; } >"$dir/deep_mappings.c"
{ echo 'void f() {'; repeat 6000 'if (1) {'; repeat 6000 '}'; echo '}'; } >"$dir/deep_blocks.c"
{ echo 'int f(int x) { switch (x) {'; repeat 30000 'case %d: return %d;\n'; echo 'default: return -1; } }'; } \
  >"$dir/large_switch.c"
{ echo 'string f(string x) { switch (x) {'; repeat 20000 'case "s%d": return "%d";\n'; echo '} }'; } \
  >"$dir/large_string_switch.c"
{ printf 'string s = "'; repeat 200000 'abcd'; echo '";'; } >"$dir/long_string.c"
{ echo 'string s ='; repeat 20000 '"part%d" +\n'; echo '"end";'; } >"$dir/joined_strings.c"
{ echo 'int f() {'; repeat 300 'int l%d;\n'; echo 'return l299; }'; } >"$dir/many_locals.c"
{ echo '#define A(x) x + x'; repeat 20000 '#define M%d A(%d)\n'; echo 'int f() { return'; repeat 20000 'M%d +\n';
  echo '0; }'; } >"$dir/many_macros.c"
{ repeat 3000 '#if 1\n'; echo 'int x;'; repeat 3000 '#endif\n'; } >"$dir/deep_conditionals.c"
