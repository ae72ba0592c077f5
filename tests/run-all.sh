#!/usr/bin/env bash
# The whole test run: the suite at 64 and 32 bits, the Windows DLL under wine,
# the same three builds for Qt 4 hosts, each build's packages made and tried
# (tests/package/check.sh), the ARM builds under qemu-user, the reliability
# runs.
# Usage: bash tests/run-all.sh            everything
#        bash tests/run-all.sh --quick    the two word sizes only
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1

# Each step's wall time and CPU time (user + system of the commands it waited
# for), printed when the step ends and again as a table when the run ends,
# passed or not.
step_title=""
step_wall0=0
step_cpu0=0
step_rows=()
# A shell's (this one's, or the pid given) and its waited-for children's user +
# system time, from
# /proc/<pid>/stat (fields 14-17 in clock ticks, counted after the name).
ticks=$(getconf CLK_TCK)
cpu_seconds() {
  local stat
  stat=$(</proc/${1:-$$}/stat)
  stat=${stat##*) }
  awk -v t="$ticks" '{ printf "%.1f", ($12 + $13 + $14 + $15) / t }' <<<"$stat"
}
end_step() {
  [ -n "$step_title" ] || return 0
  local wall cpu
  wall=$(awk -v a="$step_wall0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  cpu=$(awk -v a="$step_cpu0" -v b="$(cpu_seconds)" 'BEGIN { printf "%.1f", b - a }')
  printf -- '--- %s s wall, %s s CPU: %s\n' "$wall" "$cpu" "$step_title"
  step_rows+=("$(printf '%8s %8s  %s' "$wall" "$cpu" "$step_title")")
  step_title=""
}
step() {
  end_step
  printf '\n=== %s ===\n' "$*"
  step_title="$*"
  step_wall0=$EPOCHREALTIME
  step_cpu0=$(cpu_seconds)
}
run_wall0=$EPOCHREALTIME
summary() {
  local rc=$1
  end_step
  printf '\n=== step times (%s) ===\n%8s %8s  %s\n' \
    "$([ "$rc" -eq 0 ] && echo passed || echo "failed, exit $rc")" "wall s" "CPU s" step
  printf '%s\n' "${step_rows[@]}"
  local kit kits_cpu=0
  for kit in "${kits[@]}"; do
    [ -f "$kit_dir/$kit.cpu" ] && kits_cpu=$(awk -v a="$kits_cpu" -v b="$(cat "$kit_dir/$kit.cpu")" 'BEGIN { print a + b }')
  done
  printf '%8s %8s  %s\n' \
    "$(awk -v a="$run_wall0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')" \
    "$(awk -v a="$(cpu_seconds)" -v b="$kits_cpu" 'BEGIN { printf "%.1f", a + b }')" \
    "whole run (the kits' CPU included)"
  for kit in "${kits[@]}"; do
    [ -f "$kit_dir/$kit.wall" ] && printf '%8s %8s  %s\n' "$(cat "$kit_dir/$kit.wall")" \
      "$(cat "$kit_dir/$kit.cpu")" "kit $kit, in the background (wall overlapping the steps above)"
  done
  return 0
}

# The Qt kits (Qt 5 Core for MinGW, Qt 4.8 Core for each Qt 4 build) are built,
# or found in their cache, one after another in the background from the start,
# at idle priority (SCHED_IDLE): they take only the CPU time the steps in front
# leave (the soaks waiting on their lines, tests waiting on replies and on
# wine), never a test's. A step that needs a kit waits for that kit alone: each
# kit's lock is taken before the chain starts and let go by the chain when the
# kit is built, its output and exit status kept in kit_dir.
kits=()
kit_dir=""
kit_chain=""
declare -A kit_fd=()
kit_command() {
  case "$1" in
    qt5-mingw) bash cmake/build-qt5-mingw.sh ;;
    qt4-*) bash cmake/build-qt4.sh "${1#qt4-}" ;;
  esac
}
start_kits() {
  kits=("$@")
  kit_dir=$(mktemp -d)
  local kit fd
  for kit in "${kits[@]}"; do
    exec {fd}>"$kit_dir/$kit.lock"
    flock -x "$fd"
    kit_fd[$kit]=$fd
  done
  # The chain is left to the system to reap (a subshell's background child),
  # so that its CPU time is its own (kit_dir/NAME.cpu) and not added to
  # whichever step is running when it ends.
  (
    (
      chain=$BASHPID
      chrt --idle -p 0 "$chain" >/dev/null
      for kit in "${kits[@]}"; do
        rc=0
        began=$EPOCHREALTIME
        began_cpu=$(cpu_seconds "$chain")
        # A session of its own, so that an early end of the run can stop the
        # whole build by its process group.
        setsid bash -c "$(declare -f kit_command); kit_command $kit" >"$kit_dir/$kit.log" 2>&1 &
        echo $! >"$kit_dir/building.pid"
        wait $! || rc=$?
        awk -v a="$began" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }' >"$kit_dir/$kit.wall"
        awk -v a="$began_cpu" -v b="$(cpu_seconds "$chain")" 'BEGIN { printf "%.1f", b - a }' >"$kit_dir/$kit.cpu"
        echo "$rc" >"$kit_dir/$kit.rc"
        eval "exec ${kit_fd[$kit]}>&-"
      done
    ) &
    echo $! >"$kit_dir/chain.pid"
  )
  kit_chain=$(cat "$kit_dir/chain.pid")
  for kit in "${kits[@]}"; do eval "exec ${kit_fd[$kit]}>&-"; done
}
# wait_kit NAME: prints the kit's output; its install prefix is the last line of
# $kit_dir/NAME.log; returns the build's exit status.
wait_kit() {
  flock -s "$kit_dir/$1.lock" true
  cat "$kit_dir/$1.log"
  [ -f "$kit_dir/$1.rc" ] || { echo "the build of $1 ended without a status"; return 1; }
  return "$(cat "$kit_dir/$1.rc")"
}
stop_kits() {
  [ -n "$kit_chain" ] || return 0
  if [ "$kit_chain" -gt 0 ] && kill -0 "$kit_chain" 2>/dev/null; then
    kill "$kit_chain" 2>/dev/null || true
    local building
    building=$(cat "$kit_dir/building.pid" 2>/dev/null || true)
    if [ -n "$building" ] && [ "$building" -gt 0 ]; then kill -- "-$building" 2>/dev/null || true; fi
  fi
}
trap 'rc=$?; end_step; stop_kits; summary "$rc"; [ -z "$kit_dir" ] || rm -rf "$kit_dir"' EXIT

# Each build's configuration for this run: test programs and tools compiled in
# batches and without the debug information nothing here reads (line tables
# only in the sanitizer builds, for their reports' file and line). A file that
# compiles only after another of its batch (a missing include) is caught by a
# plain build, which compiles each file alone.
configure() {
  local level=0 unity=ON
  case "$1" in asan | tsan) level=1 ;; esac
  cmake --preset "$1" -DNR_HDX_TEST_UNITY="$unity" -DNR_HDX_TEST_DEBUG_INFO="$level" "${@:2}" >/dev/null
}

if [ "$quick" -eq 0 ]; then start_kits qt5-mingw qt4-x64 qt4-i386 qt4-win32; fi

step "64-bit build and tests"
configure x64
cmake --build --preset x64
ctest --preset x64
step "64-bit packages: made, unpacked, a host built against them and run"
bash tests/package/check.sh build/x64

if [ "$quick" -eq 0 ]; then
  # The soaks wait on their lines nearly all the time: the kits build meanwhile.
  step "soak: the host program against the simulated controller with line faults, 2 minutes"
  bash tests/concurrency/soak.sh build/x64 120

  step "late-reply soak: replies past the timeout, deaf and queueing, on a paced pty and over TCP, 10 s a run"
  bash tests/concurrency/late_soak.sh build/x64 10
fi

step "32-bit build and tests"
configure i386
cmake --build --preset i386
ctest --preset i386
step "32-bit packages: made, unpacked, a host built against them and run"
bash tests/package/check.sh build/i386

if [ "$quick" -eq 1 ]; then exit 0; fi

step "32-bit Windows DLL: build and tests under wine (Qt Core for MinGW built once, then cached)"
wait_kit qt5-mingw
configure win32
cmake --build --preset win32
ctest --preset win32
step "Windows zip: unpacked, its licences checked, its DLL loaded by the COM-port host"
bash tests/package/check.sh build/win32

# The builds for Qt 4 hosts need the Qt 4.8.7 source archive beside the clone
# (or NR_HDX_QT4_ARCHIVE); without it they are skipped, unless
# NR_HDX_REQUIRE_QT4=1 (set by CI) makes that a failure.
# qt4_kit TARGET: waits for the kit; its install prefix in $prefix; returns 1
# when the build is to be skipped.
qt4_kit() {
  local rc=0
  wait_kit "qt4-$1" || rc=$?
  prefix=$(tail -n 1 "$kit_dir/qt4-$1.log")
  if [ "$rc" -eq 3 ] && [ "${NR_HDX_REQUIRE_QT4:-0}" != 1 ]; then
    echo "skipped: no Qt 4 source archive (see above)"
    return 1
  fi
  [ "$rc" -eq 0 ] || exit "$rc"
}
for target in x64 i386 win32; do
  step "${target} build for Qt 4 hosts and its tests (Qt 4.8 Core built once, then cached)"
  qt4_kit "$target" || continue
  configure "${target}-qt4" -DNR_HDX_QT4_PREFIX="$prefix"
  cmake --build --preset "${target}-qt4"
  ctest --preset "${target}-qt4"
  step "${target} packages for Qt 4 hosts: made, unpacked and tried"
  bash tests/package/check.sh "build/${target}-qt4"
done

# ARM operator panels: every test through build/<preset>/emulated-run.sh, under
# qemu-user in a PID namespace of its own (docs/arm.md). The armhf build for Qt 4
# hosts (preset armhf-qt4) is left to a run by hand: with its kit it would take
# the run on two cores past its hour.
for target in arm64 armhf; do
  step "${target} build and tests under qemu-user, each in a PID namespace of its own"
  configure "$target"
  cmake --build --preset "$target"
  ctest --preset "$target"
done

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
configure asan
cmake --build --preset asan
ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  ctest --preset asan

step "concurrency tests under ThreadSanitizer"
configure tsan
cmake --build --preset tsan --target concurrency_tests hdxpanel_tests
TSAN_OPTIONS="halt_on_error=1" ctest --preset tsan

step "fuzz targets, 60 s each, under ASan + UBSan"
bash fuzz/run-fuzz.sh 60

end_step
echo "all passed"
