#!/bin/sh
# The COM-port test under wine: plcsim serves stations 1 and 2 on a
# pseudo-terminal whose slave end it links as the prefix's COM port, and the
# Windows host polls and writes through that port.
# Usage: com_port_test.sh PLCSIM WINE_RUN HOST_EXE WINEPREFIX comN
set -eu
plcsim=$1 wine_run=$2 host=$3 prefix=$4 port=$5

if [ ! -x "$plcsim" ]; then
  echo "no plcsim at $plcsim: build the Linux preset (x64) first, or set NR_HDX_PLCSIM" >&2
  exit 1
fi
# The first wine program creates the prefix and its dosdevices folder.
"$wine_run" "$host" >/dev/null 2>&1 || true
test -d "$prefix/dosdevices"

sim=
work=$(mktemp -d)
trap '[ -z "$sim" ] || kill "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/ready" "$work/stdin"
link="$prefix/dosdevices/$port"
"$plcsim" --link "$link" --stations 1,2 --quiet --watch-stdin <"$work/stdin" >"$work/ready" 2>"$work/stderr" &
sim=$!
exec 3>"$work/stdin"  # plcsim ends when this closes
read -r line <"$work/ready" || true
case "$line" in
  "plcsim ready "*) ;;
  *) echo "plcsim did not start: $line" >&2; cat "$work/stderr" >&2; exit 1 ;;
esac

status=0
"$wine_run" "$host" "$(echo "$port" | tr a-z A-Z)" || status=$?
exec 3>&-
wait "$sim" || true
sim=
cat "$work/stderr" >&2
exit "$status"
