#!/usr/bin/env bash
# Builds the fuzz preset (clang-14, ASan + UBSan) and runs every fuzz target
# for N seconds (default 60) from a writable copy of its seed corpus, after
# replaying the kept inputs of earlier findings. Any crash, leak, run out of
# memory or time, or sanitizer report fails the run.
# Usage: fuzz/run-fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build=build/fuzz  # the fuzz preset's binaryDir
targets=(reply_fuzz host_calls_fuzz rebuild_fuzz)

cmake --preset fuzz >/dev/null
cmake --build "$build" -j8 --target "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
out="$build/fuzz-results"
mkdir -p "$out"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
limits=(-rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=25 -error_exitcode=77 -timeout_exitcode=78)

status=0
printf '%-16s %12s %8s %8s\n' target executions seconds corpus > "$out/summary.txt"
for t in "${targets[@]}"; do
    exe="$build/fuzz/$t"
    regressions="fuzz/regressions/$t"
    if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
        echo "== $t: replaying $regressions"
        if ! "$exe" -runs=0 "${limits[@]}" "$regressions" >"$out/$t-regressions.log" 2>&1; then
            echo "FAIL: $t regression input failed, see $out/$t-regressions.log"
            status=1
        fi
    fi
    corpus="$work/$t"
    mkdir -p "$corpus"
    if [ -d "fuzz/corpus/$t" ]; then cp -r "fuzz/corpus/$t/." "$corpus/"; fi
    chmod -R u+w "$corpus"
    echo "== $t: fuzzing for ${seconds}s"
    if "$exe" -max_total_time="$seconds" -print_final_stats=1 "${limits[@]}" \
        -artifact_prefix="$out/$t-" "$corpus" >"$out/$t.log" 2>&1; then
        runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log" | tail -1)"
        printf '%-16s %12s %8s %8s\n' "$t" "${runs:-?}" "$seconds" "$(ls "$corpus" | wc -l)" \
            >>"$out/summary.txt"
    else
        echo "FAIL: $t, see $out/$t.log and the artifact in $out"
        grep -E 'ERROR|SUMMARY|runtime error' "$out/$t.log" | head -5 || true
        status=1
    fi
done
cat "$out/summary.txt"
exit "$status"
