#!/usr/bin/env bash
# The main job: build the driver, the host program and the simulated
# controller, then poll the simulated controller with the shipped panel
# (bits, words, area 10, two stations) for a while.
# Extra arguments go to hdxpoll, e.g. --json, --duration 60, --relay.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset x64 >/dev/null
cmake --build --preset x64 --target NR_HdxSeries hdxpoll plcsim >/dev/null
exec build/x64/tools/hdxpoll/hdxpoll poll --simulate --duration 15 "$@"
