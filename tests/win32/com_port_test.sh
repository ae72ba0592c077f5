#!/bin/sh
# The COM-port test under wine: plcsim serves stations 1 and 2 on a
# pseudo-terminal whose slave end it links as the prefix's COM port, and the
# Windows host polls and writes through that port.
# Usage: com_port_test.sh PLCSIM WINE_RUN HOST_EXE WINEPREFIX comN
set -eu
plcsim=$1 wine_run=$2 host=$3 prefix=$4 port=$5

# The first wine program creates the prefix and its dosdevices folder.
"$wine_run" "$host" >/dev/null 2>&1 || true
test -d "$prefix/dosdevices"

exec sh "$(dirname "$0")/../support/with_plcsim.sh" "$plcsim" "$prefix/dosdevices/$port" \
  "$wine_run" "$host" "$(echo "$port" | tr a-z A-Z)"
