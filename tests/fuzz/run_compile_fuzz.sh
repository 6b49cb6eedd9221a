#!/bin/bash
# Builds the compiler fuzz target with clang (libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs it.
#
#   tests/fuzz/run_compile_fuzz.sh [seconds] [extra libFuzzer options...]
#
# Shares the clang tree of the lexer target (FUZZ_BUILD_DIR, default
# build-fuzz); the corpus grows in $FUZZ_BUILD_DIR/compile_corpus from the
# lexer's seeds and the LPC test sources; crashes land in
# $FUZZ_BUILD_DIR/compile_crashes.
set -euo pipefail

seconds=${1:-60}
shift || true
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DDRIVER_SANITIZE=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" --target drivercore driver_main_for_tests >/dev/null

clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" -I"$build/gen" \
    "$here/fuzz_compile.cc" \
    "$build/CMakeFiles/driver_main_for_tests.dir/src/main.cc.o" \
    "$build/libdrivercore.a" -lcrypt -lm \
    -o "$build/fuzz_compile"

mkdir -p "$build/compile_corpus" "$build/compile_crashes" "$build/compile_seeds"
cp "$here"/lex_seeds/* "$build/compile_seeds/" 2>/dev/null || true
for f in "$root"/tests/lpc/t/*.c "$root"/tests/lpc/secure/*.c "$root"/bench/lib/bench/*.c; do
    [ -f "$f" ] && cp "$f" "$build/compile_seeds/$(basename "$(dirname "$f")")_$(basename "$f")"
done
exec "$build/fuzz_compile" "$build/compile_corpus" "$build/compile_seeds" \
    -dict="$here/lex.dict" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=4096 -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$build/compile_crashes/" "$@"
