#!/bin/sh
# The Qt 4 host on Linux: plcsim serves stations 1 and 2 on a pseudo-terminal
# whose slave end it links in a scratch folder, and the host polls, reads once
# and writes through that link.
# Usage: pty_test.sh PLCSIM HOST LIBRARY
set -eu
plcsim=$1 host=$2 library=$3

if [ ! -x "$plcsim" ]; then
  echo "no plcsim at $plcsim: build the Linux preset (x64) first, or set NR_HDX_PLCSIM" >&2
  exit 1
fi
sim=
work=$(mktemp -d)
trap '[ -z "$sim" ] || kill "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/ready" "$work/stdin"
"$plcsim" --link "$work/line" --stations 1,2 --quiet --watch-stdin <"$work/stdin" >"$work/ready" 2>"$work/stderr" &
sim=$!
exec 3>"$work/stdin"  # plcsim ends when this closes
read -r line <"$work/ready" || true
case "$line" in
  "plcsim ready "*) ;;
  *) echo "plcsim did not start: $line" >&2; cat "$work/stderr" >&2; exit 1 ;;
esac

status=0
"$host" "$library" "$work/line" || status=$?
exec 3>&-
wait "$sim" || true
sim=
cat "$work/stderr" >&2
exit "$status"
