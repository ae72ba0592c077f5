#!/bin/sh
# Runs one host program against plcsim: plcsim serves stations 1 and 2 on a
# pseudo-terminal whose slave end it links at LINK, and once it says it is
# ready the command runs; then plcsim is stopped and its counts are shown.
# Exits with the command's status.
# Usage: with_plcsim.sh PLCSIM LINK COMMAND [ARG...]
set -eu
plcsim=$1 link=$2
shift 2

if [ ! -x "$plcsim" ]; then
  echo "no plcsim at $plcsim: build the Linux preset (x64) first, or set NR_HDX_PLCSIM" >&2
  exit 1
fi
sim=
work=$(mktemp -d)
trap '[ -z "$sim" ] || kill "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/ready" "$work/stdin"
"$plcsim" --link "$link" --stations 1,2 --quiet --watch-stdin <"$work/stdin" >"$work/ready" 2>"$work/stderr" &
sim=$!
exec 3>"$work/stdin"  # plcsim ends when this closes
read -r line <"$work/ready" || true
case "$line" in
  "plcsim ready "*) ;;
  *) echo "plcsim did not start: $line" >&2; cat "$work/stderr" >&2; exit 1 ;;
esac

status=0
"$@" || status=$?
exec 3>&-
wait "$sim" || true
sim=
cat "$work/stderr" >&2
exit "$status"
