#!/usr/bin/env bash
# Makes the README's picture of hdxpanel under Xvfb (no display needed): the
# window polling the simulated plant with its trends below the table; after
# six seconds the controller is stopped (SIGSTOP), so that the picture, taken
# at nine, shows the rows gone stale and the trends shading the stretch.
# Usage: bash tools/hdxpanel/screenshot.sh [BUILD_DIR] [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/x64}"
out="${2:-docs/pictures/hdxpanel.png}"
dir="$(mktemp -d)"
sim=0
finish() {
    if [ "$sim" -gt 0 ]; then
        kill -CONT "$sim" 2>/dev/null || true
        kill "$sim" 2>/dev/null || true
        wait "$sim" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap finish EXIT
"$build/tools/plcsim/plcsim" --link "$dir/line" --memory examples/plant.json --pace --quiet \
    >"$dir/ready" 2>/dev/null &
sim=$!
for _ in $(seq 100); do
    grep -q ready "$dir/ready" 2>/dev/null && break
    sleep 0.1
done
xvfb-run -a -s "-screen 0 1280x900x24" \
    "$build/tools/hdxpanel/hdxpanel" --tags examples/panel.json --device "$dir/line" \
    --show trends --screenshot "$out" --after 9 &
panel=$!
sleep 6
kill -STOP "$sim"
wait "$panel"
echo "wrote $out"
