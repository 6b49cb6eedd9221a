#!/usr/bin/env bash
# Builds a fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it.
#
#   tests/fuzz/run_fuzz.sh lex|compile [seconds] [extra libFuzzer options...]
#
# lex feeds arbitrary bytes through the lexer and preprocessor; compile
# feeds them through the whole compiler.  The targets are built in the
# clang tree of `make test` (FUZZ_BUILD_DIR, default build-clang next to
# the sources), configured here when it does not exist yet.  Inputs may be
# up to 1 MB.  The corpus grows in $FUZZ_BUILD_DIR/<target>_corpus,
# starting from the seeds: the small ones next to this script, large
# generated programs (make_large_seeds.sh) and, for compile, the LPC
# sources of the tests and benchmarks.  Crashes land in
# $FUZZ_BUILD_DIR/<target>_crashes.  The target's own messages (compile
# errors on stderr) are silenced; to see them for a crash, run the target
# on the crash file alone.
set -uo pipefail

die() { echo "run_fuzz.sh: $*" >&2; exit 1; }

[ $# -ge 1 ] || die "usage: run_fuzz.sh lex|compile [seconds] [options...]"
target=$1
shift
seconds=${1:-60}
shift || true
case "$target" in lex|compile) ;; *) die "unknown target '$target' (lex or compile)" ;; esac
case "$seconds" in ''|*[!0-9]*) die "seconds must be a number, not '$seconds'" ;; esac
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-clang}
command -v clang++ >/dev/null || die "clang++ is missing (scripts/deps.sh clang libclang-rt-14-dev)"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
      -DDRIVER_SANITIZE=ON -DDRIVER_THREADED_DISPATCH=ON -DDRIVER_FUZZ=ON \
      || die "configuring $build failed (messages above)"
fi
grep -q '^DRIVER_FUZZ:BOOL=ON' "$build/CMakeCache.txt" \
    || die "$build is not configured with DRIVER_FUZZ=ON"
cmake --build "$build" --target "fuzz_$target" || die "building fuzz_$target failed (messages above)"

seeds="$build/${target}_seeds"
mkdir -p "$build/${target}_corpus" "$build/${target}_crashes" "$seeds"
cp "$here"/lex_seeds/* "$seeds/"
bash "$here/make_large_seeds.sh" "$seeds" || die "generating the large seeds failed"
if [ "$target" = compile ]; then
  for f in "$root"/tests/lpc/t/*.c "$root"/tests/lpc/secure/*.c "$root"/bench/lib/bench/*.c; do
    [ -f "$f" ] && cp "$f" "$seeds/$(basename "$(dirname "$f")")_$(basename "$f")"
  done
fi
exec "$build/fuzz_$target" "$build/${target}_corpus" "$seeds" \
    -dict="$here/lex.dict" -max_len=1048576 -max_total_time="$seconds" -timeout=60 \
    -rss_limit_mb=4096 -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$build/${target}_crashes/" "$@"
