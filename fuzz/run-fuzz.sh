#!/usr/bin/env bash
# Builds the fuzz preset (clang-14, ASan + UBSan) and runs every fuzz target
# for N seconds (default 60) from a writable copy of its seed corpus. Before
# that it replays the kept inputs of earlier findings, at the size fuzzing
# uses and at full size, and the seed corpus at full size: while fuzzing,
# counts that would be cut into many pieces are kept to a few (see
# fuzz/fuzz_draw.h), and these replays run them as drawn. Any crash, leak,
# run out of memory or time, or sanitizer report fails the run. The summary
# gives each target's executions.
# Usage: fuzz/run-fuzz.sh [seconds-per-target [build-dir [target...]]]
#        (build-dir defaults to the fuzz preset's build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${2:-build/fuzz}"
targets=(reply_fuzz host_calls_fuzz rebuild_fuzz)
if [ "$#" -gt 2 ]; then targets=("${@:3}"); fi

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j8 --target "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
out="$build/fuzz-results"
mkdir -p "$out"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
limits=(-rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=25 -error_exitcode=77 -timeout_exitcode=78)

status=0
# Runs one replay of kept inputs (-runs=0): $1 target, $2 full size 0 or 1,
# $3 input directory, $4 log name.
replay() {
    if ! HDX_FUZZ_FULL_SIZE="$2" "$build/fuzz/$1" -runs=0 "${limits[@]}" "$3" \
        >"$out/$4.log" 2>&1; then
        echo "FAIL: $1 replaying $3 (full size $2), see $out/$4.log"
        grep -E 'ERROR|SUMMARY|runtime error' "$out/$4.log" | head -5 || true
        status=1
    fi
}

header="$(printf '%-16s %12s %8s %8s %8s  %s' target executions seconds exec/s corpus result)"
echo "$header" >"$out/summary.txt"
for t in "${targets[@]}"; do
    regressions="fuzz/regressions/$t"
    if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
        echo "== $t: replaying $regressions"
        replay "$t" 0 "$regressions" "$t-regressions"
        replay "$t" 1 "$regressions" "$t-regressions-full-size"
    fi
    if [ -d "fuzz/corpus/$t" ]; then
        echo "== $t: replaying the seed corpus at full size"
        replay "$t" 1 "fuzz/corpus/$t" "$t-corpus-full-size"
    fi
    corpus="$work/$t"
    mkdir -p "$corpus"
    if [ -d "fuzz/corpus/$t" ]; then cp -r "fuzz/corpus/$t/." "$corpus/"; fi
    chmod -R u+w "$corpus"
    echo "== $t: fuzzing for ${seconds}s"
    result=ok
    if ! HDX_FUZZ_FULL_SIZE=0 "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
        "${limits[@]}" -artifact_prefix="$out/$t-" "$corpus" >"$out/$t.log" 2>&1; then
        echo "FAIL: $t, see $out/$t.log and the artifact in $out"
        grep -E 'ERROR|SUMMARY|runtime error' "$out/$t.log" | head -5 || true
        result=FAILED
        status=1
    fi
    # The final count, or after a failure the last progress line's.
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log" | tail -1)"
    if [ -z "$runs" ]; then runs="$(sed -n 's/^#\([0-9][0-9]*\).*/\1/p' "$out/$t.log" | tail -1)"; fi
    rate="?"
    if [ -n "$runs" ] && [ "$seconds" -gt 0 ]; then rate=$((runs / seconds)); fi
    row="$(printf '%-16s %12s %8s %8s %8s  %s' "$t" "${runs:-?}" "$seconds" "$rate" \
        "$(ls "$corpus" | wc -l)" "$result")"
    echo "$header"
    echo "$row"
    echo "$row" >>"$out/summary.txt"
done
echo "== fuzzing summary"
cat "$out/summary.txt"
exit "$status"
