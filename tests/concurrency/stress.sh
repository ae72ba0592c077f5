#!/usr/bin/env bash
# Stress: the whole x64 suite run again and again while every core is kept busy,
# to find the tests that depend on the machine being idle (a test that waits a fixed
# time rather than for its event). A busy loop per core is started first, each bounded
# by `timeout` so that none outlives the run, and each is stopped at the end by the
# process id this script noted for it. Passes when every run passes; the failing tests
# of each run are listed in build/x64/stress/summary.txt.
# Not part of tests/run-all.sh: it takes several minutes and the whole machine.
# Usage: tests/concurrency/stress.sh [runs (default 20)] [hog seconds (default 3600)]
set -euo pipefail
cd "$(dirname "$0")/../.."
runs="${1:-20}"
bound="${2:-3600}"
out="build/x64/stress"

cmake --preset x64 >/dev/null
cmake --build --preset x64
mkdir -p "$out"

hogs=()
stop_hogs() {
    for pid in "${hogs[@]}"; do
        if [ "$pid" -gt 0 ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
    done
    for pid in "${hogs[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_hogs EXIT
cores="$(nproc)"
for _ in $(seq "$cores"); do
    timeout "$bound" sh -c 'while :; do :; done' &
    hogs+=("$!")
done
echo "stress: $cores busy loops started; the x64 suite $runs times"

failed=0
: >"$out/summary.txt"
for run in $(seq "$runs"); do
    log="$out/run-$run.log"
    started=$SECONDS
    if ctest --preset x64 >"$log" 2>&1; then
        result="passed"
    else
        result="FAILED: $(grep -E '^\s+[0-9]+ - ' "$log" | sed 's/^ *[0-9]* - //' | tr '\n' ' ')"
        failed=$((failed + 1))
    fi
    line="run $run: $((SECONDS - started)) s, $(grep -Eo '[0-9]+% tests passed.*' "$log" || true) $result"
    echo "$line"
    echo "$line" >>"$out/summary.txt"
done
echo "stress: $((runs - failed)) of $runs runs passed under $cores busy loops"
[ "$failed" -eq 0 ]
