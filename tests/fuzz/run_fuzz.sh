#!/usr/bin/env bash
# Builds a fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it.
#
#   tests/fuzz/run_fuzz.sh TARGET [seconds] [extra libFuzzer options...]
#
# TARGET is the name of one fuzz_TARGET.cc next to this script.
#
# lex feeds arbitrary bytes through the lexer and preprocessor; compile
# feeds them through the whole compiler; ed types them, line by line, into
# an editor session on a scratch file.  The targets are built in the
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

[ $# -ge 1 ] || die "usage: run_fuzz.sh TARGET [seconds] [options...]"
target=$1
shift
seconds=${1:-60}
shift || true
case "$seconds" in ''|*[!0-9]*) die "seconds must be a number, not '$seconds'" ;; esac
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ -f "$here/fuzz_$target.cc" ] || die "unknown target '$target' (no $here/fuzz_$target.cc)"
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
# Each target's own seeds and dictionary when it has them; the lexer's
# seeds and the large generated programs for the targets that read LPC.
dict=()
[ -f "$here/$target.dict" ] && dict=(-dict="$here/$target.dict")
if [ -d "$here/${target}_seeds" ]; then
  cp "$here/${target}_seeds"/* "$seeds/"
else
  cp "$here"/lex_seeds/* "$seeds/"
  [ -f "$here/$target.dict" ] || dict=(-dict="$here/lex.dict")
fi
case "$target" in
  lex|compile)
    bash "$here/make_large_seeds.sh" "$seeds" || die "generating the large seeds failed" ;;
  restore)
    # A large save file: a 20,000-element array of mixed values.
    awk 'BEGIN { printf "a ({"; for (i = 0; i < 20000; i++) printf "%d,\"s%d\",#0x1.8p+%d#,([\"k\":%d,]),", i, i, i % 60, i; print "})" }' \
        > "$seeds/large.o" ;;
  ed)
    # A large buffer: 20,000 appended lines, then global commands over it.
    awk 'BEGIN { print "$a"; for (i = 0; i < 20000; i++) printf "line %d { x = %d; }\n", i, i
                 print "."; print "g/[13579] {/s/x/y/g"; print "v/y/d"; print "I"; print "1,$j"; print "Q" }' \
        > "$seeds/large" ;;
esac
if [ "$target" = compile ]; then
  for f in "$root"/tests/lpc/t/*.c "$root"/tests/lpc/secure/*.c "$root"/bench/lib/bench/*.c; do
    [ -f "$f" ] && cp "$f" "$seeds/$(basename "$(dirname "$f")")_$(basename "$f")"
  done
fi
exec "$build/fuzz_$target" "$build/${target}_corpus" "$seeds" \
    "${dict[@]}" -max_len=1048576 -max_total_time="$seconds" -timeout=60 \
    -rss_limit_mb=4096 -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$build/${target}_crashes/" "$@"
