#!/usr/bin/env bash
# Makes the README's picture of hdxpanel: the window on the simulated plant,
# taken with --screenshot under Xvfb (no display needed).
# Usage: bash tools/hdxpanel/screenshot.sh [BUILD_DIR] [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/x64}"
out="${2:-docs/pictures/hdxpanel.png}"
xvfb-run -a -s "-screen 0 1280x900x24" \
  "$build/tools/hdxpanel/hdxpanel" --simulate --screenshot "$out" --after 6
echo "wrote $out"
