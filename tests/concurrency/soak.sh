#!/usr/bin/env bash
# Soak: the host program polls the simulated controller through line faults
# for a while (default 120 s). Passes when every value the host ever showed
# equals the controller's (a fault-free reference run gives them), every tag
# was read, and the host's resident memory stays flat after the first cycle.
# Usage: tests/concurrency/soak.sh [build-dir (default build/x64)] [seconds (default 120)]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/x64}"
seconds="${2:-120}"
rss_slack_kb="${SOAK_RSS_SLACK_KB:-2048}"  # growth allowed for allocator caches
hdxpoll="$build/tools/hdxpoll/hdxpoll"
plcsim="$build/tools/plcsim/plcsim"
for exe in "$hdxpoll" "$plcsim"; do
    [ -x "$exe" ] || { echo "soak: $exe not built" >&2; exit 2; }
done
out="$build/soak"
mkdir -p "$out"
# The tag file named, so the simulator serves its fixed seed pattern rather than the
# example plant, whose values move.
common=(poll --simulate --plcsim "$plcsim" --library "$build/libNR_HdxSeries.so" --json --unpaced
        --retry-limit 3 --tags examples/panel.json)

# Reference: no faults, a few cycles; the controller's seed pattern as the host shows it.
"$hdxpoll" "${common[@]}" --cycles 3 >"$out/reference.jsonl" 2>"$out/reference.err"

faults=(--sim-option=--drop --sim-option=0.1 --sim-option=--corrupt --sim-option=0.1
        --sim-option=--truncate --sim-option=0.05 --sim-option=--seed --sim-option=20261230)
"$hdxpoll" "${common[@]}" --duration "$seconds" "${faults[@]}" >"$out/soak.jsonl" 2>"$out/soak.err" &
host=$!
: >"$out/rss.txt"
while kill -0 "$host" 2>/dev/null; do
    rss="$(awk '/^VmRSS:/ {print $2}' "/proc/$host/status" 2>/dev/null || true)"
    [ -n "$rss" ] && echo "$(date +%s) $rss" >>"$out/rss.txt"
    sleep 1
done
wait "$host" || true  # a given-up request makes the exit code 1; judged below

python3 - "$out" "$rss_slack_kb" <<'PY'
import json, sys
out, slack = sys.argv[1], int(sys.argv[2])
def lines(name):
    with open(f"{out}/{name}") as f:
        return [json.loads(l) for l in f if l.strip().startswith("{")]
ref = [l for l in lines("reference.jsonl") if "tags" in l][-1]
want = {t["name"]: t["value"] for t in ref["tags"] if t["read"]}
assert len(want) == len(ref["tags"]), "reference run left tags unread"
soak = lines("soak.jsonl")
cycles = [l for l in soak if "tags" in l]
wrong = checked = 0
for c in cycles:
    for t in c["tags"]:
        if not t["read"]:
            continue
        checked += 1
        if t["value"] != want[t["name"]]:
            wrong += 1
            print(f"cycle {c.get('cycle', c.get('final'))}: {t['name']} = {t['value']}, "
                  f"controller has {want[t['name']]}")
final = cycles[-1]
unread = [t["name"] for t in final["tags"] if not t["read"]]
s = final["status"]
given_up = [l for l in soak if l.get("event") == "givenUp"]
rss = [int(l.split()[1]) for l in open(f"{out}/rss.txt")]
# Flat after the first cycle: from the first sample after 5 s on.
settled = rss[5:] if len(rss) > 10 else rss
growth = max(settled) - settled[0] if settled else 0
print(f"soak: {s['elapsedMs'] / 1000:.0f} s, {s['cycles']} cycles, {s['exchanges']} exchanges, "
      f"{s['failures']} failed, {s['retries']} retries, {s['givenUp']} requests given up "
      f"({len(given_up)} reported), {checked} values checked, {wrong} wrong, "
      f"{len(unread)} tags never read, RSS {settled[0] if settled else 0} kB -> "
      f"{settled[-1] if settled else 0} kB (max growth {growth} kB)")
ok = wrong == 0 and not unread and s["givenUp"] == len(given_up) and growth <= slack and cycles
sys.exit(0 if ok else 1)
PY
