#!/usr/bin/env bash
# Builds the fuzz preset (clang-14, ASan + UBSan) and runs every fuzz target
# for N seconds (default 60) from a writable copy of its seed corpus. Before
# that it replays the kept inputs of earlier findings, at the size fuzzing
# uses and at full size, and the seed corpus at full size: while fuzzing,
# counts that would be cut into many pieces are kept to a few (see
# fuzz/fuzz_draw.h), and these replays run them as drawn. Any crash, leak,
# run out of memory or time, or sanitizer report fails the run. The summary
# gives each target's executions. The targets run side by side, one a core.
#
# The targets of the tools' files (tag file, poll log, memory file, state file)
# fuzz with a dictionary of the format's words and inputs of at most 2 KiB; those
# of the JSON files without the leak check while fuzzing: Qt's JSON parser leaks
# once per document
# that repeats a key with an object value, and the suppression of that leak by
# name needs whole allocation stacks, which Qt (built without frame pointers)
# only gives to the slow unwinder, at a fifth of the speed. The corpus each grew
# is replayed afterwards with the leak check and whole stacks, so every input it
# kept is checked for leaks, Qt's one suppressed by name (fuzz/tool_input.cpp).
# Usage: fuzz/run-fuzz.sh [seconds-per-target [build-dir [target...]]]
#        (build-dir defaults to the fuzz preset's build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${2:-build/fuzz}"
json_targets=(tag_file_fuzz memory_file_fuzz state_file_fuzz)
tool_targets=("${json_targets[@]}" poll_log_fuzz)
targets=(reply_fuzz host_calls_fuzz rebuild_fuzz "${tool_targets[@]}")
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
# A replay runs kept inputs at full size, with the counts that fuzzing keeps
# small: one such input takes half a minute under the sanitizers on a busy
# machine. A replay looks for crashes and reports, not for speed, so it is
# given ten minutes an input before a hang is called.
replay_limits=("${limits[@]/#-timeout=*/-timeout=600}")
whole_stacks="$ASAN_OPTIONS:fast_unwind_on_malloc=0"
is_tool_target() { [[ " ${tool_targets[*]} " == *" $1 "* ]]; }
is_json_target() { [[ " ${json_targets[*]} " == *" $1 "* ]]; }

status=0
# Runs one replay of kept inputs (-runs=0): $1 target, $2 full size 0 or 1,
# $3 input directory, $4 log name.
replay() {
    local options="$ASAN_OPTIONS"
    if is_json_target "$1"; then options="$whole_stacks"; fi
    if ! ASAN_OPTIONS="$options" HDX_FUZZ_FULL_SIZE="$2" "$build/fuzz/$1" -runs=0 "${replay_limits[@]}" -artifact_prefix="$out/$4-" "$3" \
        >"$out/$4.log" 2>&1; then
        echo "FAIL: $1 replaying $3 (full size $2), see $out/$4.log"
        grep -E 'ERROR|SUMMARY|runtime error' "$out/$4.log" | head -5 || true
        status=1
    fi
}

header="$(printf '%-16s %12s %8s %8s %8s  %s' target executions seconds exec/s corpus result)"
echo "$header" >"$out/summary.txt"
rm -f "$out"/*.row "$out"/*.status
# One target: its replays, its fuzzing, the replay of what it grew; its summary
# row goes to $out/<target>.row. Run in a subshell of its own, so `status` is
# this target's alone.
fuzz_target() {
    local t="$1"
    status=0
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
    extra=()
    if [ -f "fuzz/dictionaries/$t.dict" ]; then extra+=(-dict="fuzz/dictionaries/$t.dict"); fi
    options="$ASAN_OPTIONS"
    if is_tool_target "$t"; then extra+=(-max_len=2048); fi
    if is_json_target "$t"; then
        extra+=(-detect_leaks=0)
        options="$ASAN_OPTIONS:detect_leaks=0"
    fi
    echo "== $t: fuzzing for ${seconds}s"
    result=ok
    if ! ASAN_OPTIONS="$options" HDX_FUZZ_FULL_SIZE=0 "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
        "${limits[@]}" "${extra[@]}" -artifact_prefix="$out/$t-" "$corpus" >"$out/$t.log" 2>&1; then
        echo "FAIL: $t, see $out/$t.log and the artifact in $out"
        grep -E 'ERROR|SUMMARY|runtime error' "$out/$t.log" | head -5 || true
        result=FAILED
        status=1
    fi
    if is_json_target "$t"; then
        echo "== $t: the corpus it grew, replayed with the leak check"
        before="$status"
        status=0
        replay "$t" 0 "$corpus" "$t-corpus-leaks"
        if [ "$status" -ne 0 ]; then result=FAILED; fi
        if [ "$before" -ne 0 ]; then status=1; fi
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
    echo "$row" >"$out/$t.row"
    echo "$status" >"$out/$t.status"
}

# The targets run side by side, one a core (at most four at once, for memory:
# each may take 2 GiB), each for its own time, so the step takes about
# targets / cores x the time rather than the sum.
at_once=$(nproc)
if [ "$at_once" -gt 4 ]; then at_once=4; fi
for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n || true; done
    (fuzz_target "$t") &
done
wait || true
status=0
for t in "${targets[@]}"; do
    if [ -f "$out/$t.row" ] && [ -f "$out/$t.status" ]; then
        cat "$out/$t.row" >>"$out/summary.txt"
        if [ "$(cat "$out/$t.status")" != 0 ]; then status=1; fi
    else
        echo "FAIL: $t ended without a result"
        status=1
    fi
done
echo "== fuzzing summary"
cat "$out/summary.txt"
exit "$status"
