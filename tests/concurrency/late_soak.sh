#!/usr/bin/env bash
# Late-reply soak: the host program polls a controller that answers one
# request in ten 450 ms late, past the host's 200 ms timeout, with the host's
# default settings: on a paced pseudo-terminal (deaf meanwhile, or queueing
# what it hears), and over TCP against a controller that stalls 0.4 to 1.3 s
# now and then and answers afterwards everything it queued meanwhile. Tags of one shape (station 1, function 3, four registers at
# 100, 200 and 300) and the example panel. Passes when no value shown good
# differs from the controller's (a fault-free reference run gives them) and
# most values shown are good.
# Usage: tests/concurrency/late_soak.sh [build-dir (default build/x64)] [seconds a run (default 60)]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/x64}"
seconds="${2:-60}"
hdxpoll="$build/tools/hdxpoll/hdxpoll"
plcsim="$build/tools/plcsim/plcsim"
library="$build/libNR_HdxSeries.so"
for exe in "$hdxpoll" "$plcsim"; do
    [ -x "$exe" ] || { echo "late soak: $exe not built" >&2; exit 2; }
done
out="$build/late-soak"
rm -rf "$out"
mkdir -p "$out"
cat >"$out/same-shape.json" <<'JSON'
{"driver": {"multiStation": true},
 "tags": [
  {"name": "a", "area": 5, "address": "100", "count": 4, "station": 1},
  {"name": "b", "area": 5, "address": "200", "count": 4, "station": 1},
  {"name": "c", "area": 5, "address": "300", "count": 4, "station": 1}
 ]}
JSON
# One reply in ten 450 ms late, the controller deaf to what comes meanwhile;
# or one request in ten starting a 450 ms stall whose requests are all answered
# afterwards, in order.
late=(--delay 0.1 --delay-ms 450 --seed 20261230)
queued=(--stall 0.1 --stall-ms 450 --seed 20261230)
sim_late=()
for o in "${late[@]}"; do sim_late+=("--sim-option=$o"); done
sim_queued=()
for o in "${queued[@]}"; do sim_queued+=("--sim-option=$o"); done

# One run: its name, the tag file, then hdxpoll's own options. The reference
# for the same tags comes from a fault-free simulated run.
run() {
    local name="$1" tags="$2"
    shift 2
    "$hdxpoll" poll --simulate --plcsim "$plcsim" --library "$library" --json --unpaced \
        --tags "$tags" --cycles 3 >"$out/$name.reference.jsonl" 2>"$out/$name.reference.err"
    "$hdxpoll" poll --library "$library" --json --tags "$tags" --duration "$seconds" "$@" \
        >"$out/$name.jsonl" 2>"$out/$name.err" || true  # a request given up exits 1; judged below
}

run pty-same-shape-late "$out/same-shape.json" --simulate --plcsim "$plcsim" "${sim_late[@]}"
run pty-same-shape-queued "$out/same-shape.json" --simulate --plcsim "$plcsim" "${sim_queued[@]}"
run pty-panel-late examples/panel.json --simulate --plcsim "$plcsim" "${sim_late[@]}"

# Over TCP: a controller on a port of its own that also stalls and queues.
"$plcsim" --listen tcp://127.0.0.1:0 --stations 1 --quiet --stall 0.05 --stall-ms 400-1300 \
    --seed 20261230 >"$out/tcp-plcsim.out" 2>"$out/tcp-plcsim.err" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT
address=""
for _ in $(seq 1 100); do
    address="$(sed -n 's/^plcsim ready //p' "$out/tcp-plcsim.out" | head -n 1)"
    [ -n "$address" ] && break
    sleep 0.1
done
[ -n "$address" ] || { echo "late soak: plcsim over TCP did not start" >&2; exit 2; }
run tcp-same-shape "$out/same-shape.json" --device "$address"
kill "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true
trap - EXIT

python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
def lines(name):
    with open(f"{out}/{name}") as f:
        return [json.loads(l) for l in f if l.strip().startswith("{")]
ok = True
for name in ("pty-same-shape-late", "pty-same-shape-queued", "pty-panel-late", "tcp-same-shape"):
    ref = [l for l in lines(f"{name}.reference.jsonl") if "tags" in l][-1]
    want = {t["name"]: t["value"] for t in ref["tags"] if t["read"]}
    assert len(want) == len(ref["tags"]), f"{name}: the reference run left tags unread"
    cycles = [l for l in lines(f"{name}.jsonl") if "tags" in l]
    good = wrong = shown = 0
    for c in cycles:
        for t in c["tags"]:
            if not t["read"]:
                continue
            shown += 1
            if t["quality"] != "good":
                continue
            good += 1
            if t["value"] != want[t["name"]]:
                wrong += 1
                print(f"{name}: cycle {c.get('cycle', c.get('final'))}: {t['name']} = "
                      f"{t['value']} shown good, the controller has {want[t['name']]}")
    s = cycles[-1]["status"] if cycles else {}
    print(f"late soak {name}: {s.get('elapsedMs', 0) / 1000:.0f} s, {s.get('cycles', 0)} cycles, "
          f"{s.get('exchanges', 0)} exchanges, {s.get('lateReplies', 0)} late replies known, "
          f"{s.get('held', 0)} requests held, {s.get('barriers', 0)} barrier reads, "
          f"{good} of {shown} values shown good, {wrong} wrong")
    ok = ok and cycles and wrong == 0 and good > shown / 2
sys.exit(0 if ok else 1)
PY
