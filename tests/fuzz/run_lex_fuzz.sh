#!/bin/bash
# Builds the lexer fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it.
#
#   tests/fuzz/run_lex_fuzz.sh [seconds] [extra libFuzzer options...]
#
# The driver sources are compiled in a CMake tree of their own
# (FUZZ_BUILD_DIR, default build-fuzz next to the sources) configured with
# clang; the target links its driver library and the test build of
# main.cc.  The corpus grows in $FUZZ_BUILD_DIR/lex_corpus, starting from
# the seeds next to this script; crashes land in $FUZZ_BUILD_DIR/lex_crashes.
# The target's own messages (compile errors on stderr) are silenced; to
# see them for a crash, run the target on the crash file alone.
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
    "$here/fuzz_lex.cc" \
    "$build/CMakeFiles/driver_main_for_tests.dir/src/main.cc.o" \
    "$build/libdrivercore.a" -lcrypt -lm \
    -o "$build/fuzz_lex"

mkdir -p "$build/lex_corpus" "$build/lex_crashes"
exec "$build/fuzz_lex" "$build/lex_corpus" "$here/lex_seeds" \
    -dict="$here/lex.dict" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=4096 -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$build/lex_crashes/" "$@"
