#!/bin/sh
# The Qt 4 host on Linux: plcsim serves stations 1 and 2 on a pseudo-terminal
# whose slave end it links in a scratch folder, and the host polls, reads once
# and writes through that link.
# Usage: pty_test.sh PLCSIM HOST LIBRARY
set -eu
plcsim=$1 host=$2 library=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
sh "$(dirname "$0")/../support/with_plcsim.sh" "$plcsim" "$work/line" "$host" "$library" "$work/line" ||
  status=$?
exit "$status"
