#!/bin/bash
# Builds a fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it.
#
#   tests/fuzz/run_fuzz.sh lex|compile|telnet [seconds] [extra libFuzzer options...]
#
# lex feeds arbitrary bytes through the lexer and preprocessor; compile
# feeds them through the whole compiler; telnet feeds a script of client
# bytes, driver output and urgent data through the telnet engine.  The driver sources are compiled
# in a CMake tree of their own (FUZZ_BUILD_DIR, default build-fuzz next to
# the sources) configured with clang; the target links its driver library
# and the test build of main.cc.  The corpus grows in
# $FUZZ_BUILD_DIR/<target>_corpus, starting from the seeds (the lexer seeds
# next to this script, and for compile also the LPC sources of the tests
# and benchmarks); crashes land in $FUZZ_BUILD_DIR/<target>_crashes.  The
# target's own messages (compile errors on stderr) are silenced; to see
# them for a crash, run the target on the crash file alone.
set -euo pipefail

target=${1:?usage: run_fuzz.sh lex|compile|telnet [seconds] [options...]}
shift
seconds=${1:-60}
shift || true
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
case "$target" in lex|compile|telnet) ;; *) echo "unknown target $target" >&2; exit 2 ;; esac

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DDRIVER_SANITIZE=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" --target drivercore driver_main_for_tests >/dev/null

clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" -I"$build/gen" \
    "$here/fuzz_$target.cc" \
    "$build/CMakeFiles/driver_main_for_tests.dir/src/main.cc.o" \
    "$build/libdrivercore.a" -lcrypt -lm \
    -o "$build/fuzz_$target"

seeds="$build/${target}_seeds"
mkdir -p "$build/${target}_corpus" "$build/${target}_crashes" "$seeds"
if [ "$target" = telnet ]; then
    cp "$here"/telnet_seeds/* "$seeds/"
else
    cp "$here"/lex_seeds/* "$seeds/"
fi
if [ "$target" = compile ]; then
    for f in "$root"/tests/lpc/t/*.c "$root"/tests/lpc/secure/*.c "$root"/bench/lib/bench/*.c; do
        [ -f "$f" ] && cp "$f" "$seeds/$(basename "$(dirname "$f")")_$(basename "$f")"
    done
fi
exec "$build/fuzz_$target" "$build/${target}_corpus" "$seeds" \
    -dict="$here/$([ "$target" = telnet ] && echo telnet || echo lex).dict" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=4096 -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$build/${target}_crashes/" "$@"
