#!/usr/bin/env bash
# The main job: build the driver, the host program and the simulated
# controller, then poll the simulated plant (examples/plant.json) with the
# shipped panel (examples/panel.json: bits, words, area 10, two stations) for
# a while, logging every cycle, and draw the log's trend.
# Extra arguments go to hdxpoll poll, e.g. --json, --duration 60, --relay.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset x64 >/dev/null
cmake --build --preset x64 --target NR_HdxSeries hdxpoll plcsim >/dev/null
out=build/x64/demo
mkdir -p "$out"
status=0
build/x64/tools/hdxpoll/hdxpoll poll --simulate --duration 15 --log "$out/poll.csv" "$@" ||
    status=$?
if [ -s "$out/poll.csv" ]; then
    build/x64/tools/hdxpoll/hdxpoll plot "$out/poll.csv" -o "$out/trend.svg" >/dev/null &&
        echo "log $out/poll.csv, trend $out/trend.svg (open it in a browser)"
fi
exit "$status"
