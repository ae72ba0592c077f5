#!/usr/bin/env bash
# The whole test run: the suite at 64 and 32 bits, the Windows DLL under wine,
# the same three builds for Qt 4 hosts, each build's packages made and tried
# (tests/package/check.sh), the ARM builds under qemu-user, then the
# reliability runs.
# Usage: bash tests/run-all.sh            everything
#        bash tests/run-all.sh --quick    the two word sizes only
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1

step() { printf '\n=== %s ===\n' "$*"; }

step "64-bit build and tests"
cmake --preset x64 >/dev/null
cmake --build --preset x64
ctest --preset x64
step "64-bit packages: made, unpacked, a host built against them and run"
bash tests/package/check.sh build/x64

step "32-bit build and tests"
cmake --preset i386 >/dev/null
cmake --build --preset i386
ctest --preset i386
step "32-bit packages: made, unpacked, a host built against them and run"
bash tests/package/check.sh build/i386

if [ "$quick" -eq 1 ]; then exit 0; fi

step "32-bit Windows DLL: build and tests under wine (Qt Core for MinGW built once, then cached)"
bash cmake/build-qt5-mingw.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32
ctest --preset win32
step "Windows zip: unpacked, its licences checked, its DLL loaded by the COM-port host"
bash tests/package/check.sh build/win32

# The builds for Qt 4 hosts need the Qt 4.8.7 source archive beside the clone
# (or NR_HDX_QT4_ARCHIVE); without it they are skipped, unless
# NR_HDX_REQUIRE_QT4=1 (set by CI) makes that a failure.
# qt4_kit TARGET: the kit built or reused, its install prefix in $prefix;
# returns 1 when the build is to be skipped.
qt4_kit() {
  local rc=0 said
  # The script's last line is the install prefix. Its output is kept in a file
  # of its own: a tee to /dev/stderr would reopen, and so truncate, a log file
  # that this run's output is redirected to.
  said=$(mktemp)
  bash cmake/build-qt4.sh "$1" | tee "$said" || rc=$?
  prefix=$(tail -n 1 "$said")
  rm -f "$said"
  if [ "$rc" -eq 3 ] && [ "${NR_HDX_REQUIRE_QT4:-0}" != 1 ]; then
    echo "skipped: no Qt 4 source archive (see above)"
    return 1
  fi
  [ "$rc" -eq 0 ] || exit "$rc"
}
for target in x64 i386 win32; do
  step "${target} build for Qt 4 hosts and its tests (Qt 4.8 Core built once, then cached)"
  qt4_kit "$target" || continue
  cmake --preset "${target}-qt4" -DNR_HDX_QT4_PREFIX="$prefix" >/dev/null
  cmake --build --preset "${target}-qt4"
  ctest --preset "${target}-qt4"
  step "${target} packages for Qt 4 hosts: made, unpacked and tried"
  bash tests/package/check.sh "build/${target}-qt4"
done

# ARM operator panels: every test through build/<preset>/emulated-run.sh, under
# qemu-user in a PID namespace of its own (docs/arm.md). The Qt 4 build follows
# the Qt 4 builds' rule for the source archive.
for target in arm64 armhf; do
  step "${target} build and tests under qemu-user, each in a PID namespace of its own"
  cmake --preset "$target" >/dev/null
  cmake --build --preset "$target"
  ctest --preset "$target"
done
step "armhf build for Qt 4 hosts and its tests under qemu-user (Qt 4.8 Core built once, then cached)"
if qt4_kit armhf; then
  cmake --preset armhf-qt4 -DNR_HDX_QT4_PREFIX="$prefix" >/dev/null
  cmake --build --preset armhf-qt4
  ctest --preset armhf-qt4
fi

step "benchmarks, once briefly (no timing is asserted)"
build/x64/bench/driver_bench --benchmark_min_time=0.01
build/x64/bench/exchange_floor --rounds 20 --tags 1000 --cycles 1
build/x64/bench/poll_efficiency
build/x64/bench/line_compare --seconds 0.05 --paced-exchanges 3
build/x64/bench/tool_cost --exchanges 100 --paced-exchanges 5
build/x64/bench/plot_bench --rows 100000
build/x64/bench/host_scale --benchmark_min_time=0.01
QT_QPA_PLATFORM=offscreen build/x64/bench/panel_latency --seconds 1

step "whole suite under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan
ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  ctest --preset asan

step "concurrency tests under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target concurrency_tests hdxpanel_tests
TSAN_OPTIONS="halt_on_error=1" ctest --preset tsan

step "fuzz targets, 60 s each, under ASan + UBSan"
bash fuzz/run-fuzz.sh 60

step "soak: the host program against the simulated controller with line faults, 2 minutes"
bash tests/concurrency/soak.sh build/x64 120

step "late-reply soak: replies past the timeout, deaf and queueing, on a paced pty and over TCP, 10 s a run"
bash tests/concurrency/late_soak.sh build/x64 10

step "all passed"
