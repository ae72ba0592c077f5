#!/bin/sh
# The runner's namespace holds, seen from outside it with programs of the
# build machine alone (no ARM program is needed to show it):
#   - a process inside is in another PID namespace than this script;
#   - it cannot signal a process outside by that process's pid, which
#     goes on running;
#   - what a run leaves behind inside ends with the run, and so does what
#     it runs when the run itself is killed;
#   - the runner's inner half refuses to run outside its namespace, and
#     the run's binfmt handler is not registered on the build machine.
# Usage: namespace_test.sh RUNNER
set -u
runner=$1
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

outside_ns=$(readlink /proc/self/ns/pid)
inside_ns=$("$runner" readlink /proc/self/ns/pid)
if [ -z "$inside_ns" ] || [ "$inside_ns" = "$outside_ns" ]; then
  fail "the runner's program is in the PID namespace '$inside_ns', this script in '$outside_ns'"
fi

sleep 600 &
sleeper=$!
trap 'if [ "$sleeper" -gt 0 ]; then kill "$sleeper" 2>/dev/null; fi' EXIT
if [ "$sleeper" -le 0 ]; then
  echo "FAILED: no sleeper started"
  exit 1
fi
for sig in 0 TERM KILL; do
  if "$runner" sh -c "kill -$sig $sleeper" 2>/dev/null; then
    fail "kill -$sig $sleeper from inside reached the process outside"
  fi
done
if ! kill -0 "$sleeper" 2>/dev/null; then
  fail "the sleeper outside (pid $sleeper) was ended"
fi

# Sleepers left running inside, found from outside by their unique command
# lines: one in a run that ends by itself, one in a run killed from outside
# (ctest's kill at a test's timeout). Each must be seen running first.
mark="$$$(date +%s)"
work=$(mktemp -d)
trap 'if [ "$sleeper" -gt 0 ]; then kill "$sleeper" 2>/dev/null; fi; rm -rf "$work"' EXIT
# Waits up to 60 s for `pgrep -fx "$2"` to be "$1" (found or gone).
wait_for() {
  deadline=$(($(date +%s) + 60))
  while :; do
    if pgrep -fx "$2" >/dev/null; then now=found; else now=gone; fi
    [ "$now" = "$1" ] && return 0
    [ "$(date +%s)" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}
for ending in itself killed; do
  name="sleep 600.${mark}$([ "$ending" = killed ] && echo 1 || echo 2)"
  "$runner" sh -c "$name & while [ ! -e '$work/$ending' ]; do sleep 0.05; done" &
  run=$!
  if [ "$run" -le 0 ]; then
    fail "no run started"
    continue
  fi
  if ! wait_for found "$name"; then
    fail "the sleeper of a run ending $ending ($name) was never seen"
  fi
  if [ "$ending" = killed ]; then kill -KILL "$run"; else touch "$work/$ending"; fi
  wait "$run" 2>/dev/null
  if ! wait_for gone "$name"; then
    fail "a process inside a run ending $ending ($name) outlived the run"
  fi
done

# The runner's inner half, asked for by hand outside its namespace, refuses
# (it would mount and register on the build machine itself).
if "$runner" --inside-namespace true 2>/dev/null; then
  fail "the runner ran a program as its namespace's init outside a namespace"
fi

if ls /proc/sys/fs/binfmt_misc/ 2>/dev/null | grep -q '^nr-hdx-'; then
  fail "a binfmt handler of the runner is registered on the build machine"
fi

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "the runner's namespace holds"
