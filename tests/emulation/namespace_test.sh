#!/bin/sh
# The runner's namespace holds, seen from outside it with programs of the
# build machine alone (no ARM program is needed to show it):
#   - a process inside is in another PID namespace than this script;
#   - it cannot signal a process outside by that process's pid, which
#     goes on running;
#   - what a run leaves behind inside ends with the run;
#   - the run's binfmt handler is not registered on the build machine.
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

# A sleeper left running inside, found afterwards by its unique command line.
mark="$(date +%s).$$"
"$runner" sh -c "sleep 600.$mark & exit 0"
deadline=$(($(date +%s) + 60))
while pgrep -fx "sleep 600.$mark" >/dev/null; do
  if [ "$(date +%s)" -ge "$deadline" ]; then
    fail "a process left inside (sleep 600.$mark) outlived the run"
    break
  fi
  sleep 0.1
done

if ls /proc/sys/fs/binfmt_misc/ 2>/dev/null | grep -q '^nr-hdx-'; then
  fail "a binfmt handler of the runner is registered on the build machine"
fi

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "the runner's namespace holds"
