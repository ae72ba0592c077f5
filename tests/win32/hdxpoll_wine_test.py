#!/usr/bin/env python3
"""hdxpoll.exe under wine against plcsim of a Linux build, over one transport.

tcp: plcsim listens on the loopback and hdxpoll.exe is given --device
     tcp://127.0.0.1:PORT, as a serial device server's address.
com: plcsim serves a pseudo-terminal whose slave end it links as a COM port of
     the wine prefix (dosdevices/comN), and hdxpoll.exe opens COMN with the
     Win32 serial calls.

hdxpoll.exe runs from the deploy folder, with that folder alone on wine's DLL
search path: the driver, Qt's DLLs and the runtime all come from it. Each case
of the table is one or more runs, judged on the exit status, the values shown
(against plcsim's seed pattern) and the files written. Prints one line a case
and "N passed, N failed" at the end; exits 1 when a case failed.

Usage: hdxpoll_wine_test.py --transport tcp|com --plcsim PLCSIM --wine-run WINE_RUN
         --deploy DEPLOY_DIR --prefix WINEPREFIX --examples EXAMPLES_DIR [--port comN]
         [--only CASE_NAME]
"""
import argparse
import json
import os
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time

# A run's generous limit: wine's first start in a fresh prefix takes seconds.
RUN_LIMIT_S = 180
# The reply timeout of the runs that expect every reply: a busy machine may
# hold plcsim or wine back far longer than a line would.
REPLY_TIMEOUT = ["--timeout", "2000"]
READY_LIMIT_S = 60

# --- What plcsim holds (tools/plcsim/plcsim_pattern.h) --------------------------
# Modbus base of each area the cases use, and whether it holds bits, words or
# 32-bit values (one Modbus address each); areas 0 and 1 write addresses in
# octal, the others in decimal, as the controller's manuals do, and area 10's
# first value is address 200.
AREAS = {
    1: ("bit", 10000),
    2: ("bit", 30000),
    5: ("word", 40000),
    8: ("word", 20000),
    9: ("word", 20512),
    10: ("dword", 0),
    11: ("bit", 50000),
    12: ("word", 48192),
}


def element(area, address_text):
    n = int(address_text, 8 if area in (0, 1) else 10)
    return n - 200 if area == 10 else n


def coil(station, a):
    return 1 if (a * 13 + station) % 7 < 3 else 0


def register(station, a):
    return (a + station * 0x1000) & 0xFFFF


def dword(station, n):
    return (station * 0x01000000 + n * 0x00010000 + 0x5A00 + (n & 0xFF)) & 0xFFFFFFFF


def seed(area, address_text, count, station, display):
    """The values hdxpoll shows for a tag of plcsim's seed pattern."""
    kind, base = AREAS[area]
    start = element(area, address_text)
    values = []
    for i in range(count):
        if kind == "bit":
            values.append(coil(station, base + start + i))
        elif display in ("u16", "s16"):
            r = register(station, base + start + i)
            values.append(r - 0x10000 if display == "s16" and r >= 0x8000 else r)
        else:
            if kind == "dword":
                bits = dword(station, start + i)
            else:  # two registers, low word first
                first = base + start + 2 * i
                bits = register(station, first) | register(station, first + 1) << 16
            if display == "s32":
                values.append(bits - (1 << 32) if bits >= 1 << 31 else bits)
            elif display == "u32":
                values.append(bits)
            else:
                values.append(struct.unpack("<f", struct.pack("<I", bits))[0])
    return values[0] if count == 1 else values


def same(shown, expected, display):
    if isinstance(expected, list):
        return isinstance(shown, list) and len(shown) == len(expected) and all(
            same(a, b, display) for a, b in zip(shown, expected))
    if display == "float":
        f = lambda x: struct.unpack("<f", struct.pack("<f", x))[0]
        return isinstance(shown, (int, float)) and f(shown) == f(expected)
    return shown == expected


# --- Running ---------------------------------------------------------------------
class Plcsim:
    """plcsim serving stations 1 and 2; it ends when its standard input closes."""

    def __init__(self, program, where):
        args = [program, "--stations", "1,2", "--quiet", "--watch-stdin"]
        args += ["--listen", where] if where.startswith("tcp://") else ["--link", where]
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.stderr)
        self.link = None
        deadline = time.monotonic() + READY_LIMIT_S
        line = b""
        while not line.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 1.0)
            if ready:
                piece = os.read(self.process.stdout.fileno(), 256)
                if not piece:
                    break
                line += piece
        text = line.decode(errors="replace").strip()
        if text.startswith("plcsim ready "):
            self.link = text[len("plcsim ready "):]
        else:
            self.stop()
            self.stderr.seek(0)
            raise RuntimeError("plcsim did not start: %r %s" %
                               (text, self.stderr.read().decode(errors="replace")))

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=READY_LIMIT_S)
            except subprocess.TimeoutExpired:
                if self.process.pid > 0:
                    os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()


class Host:
    def __init__(self, wine_run, deploy):
        self.wine_run = wine_run
        self.exe = os.path.join(deploy, "hdxpoll.exe")
        # The deploy folder alone on the DLL search path.
        self.env = dict(os.environ, WINEPATH=windows_path(deploy))

    def run(self, args):
        done = subprocess.run([self.wine_run, self.exe] + args, env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=RUN_LIMIT_S)
        out = done.stdout.decode(errors="replace").replace("\r\n", "\n")
        err = done.stderr.decode(errors="replace").replace("\r\n", "\n")
        return Run(done.returncode, out, err)


class Run:
    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err
        self.lines = []
        for line in out.splitlines():
            if line.startswith("{"):
                try:
                    self.lines.append(json.loads(line))
                except ValueError:
                    pass

    def __str__(self):
        cut = lambda text: text if len(text) < 2000 else "...\n" + text[-2000:]
        return "exit %d\n--- stdout\n%s--- stderr\n%s" % (self.status, cut(self.out),
                                                          cut(self.err))


def windows_path(path):
    """A Linux path as the Windows program names it: wine's Z: is /."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Failed(Exception):
    pass


def check(condition, what, run=None):
    if not condition:
        raise Failed(what + ("\n" + str(run) if run is not None else ""))


# --- The cases -------------------------------------------------------------------
def read_case(area, address, count, station=1, display=None):
    """read AREA ADDRESS COUNT --json shows plcsim's values."""
    def case(host, device, work):
        shown = display or {"bit": "bit", "word": "u16", "dword": "s32"}[AREAS[area][0]]
        args = ["read", str(area), address, str(count), "--device", device, "--json",
                "--station", str(station)] + REPLY_TIMEOUT
        if display:
            args += ["--display", display]
        run = host.run(args)
        check(run.status == 0 and len(run.lines) == 1, "the read did not end well", run)
        line = run.lines[0]
        check(line.get("ok") is True, "the read is not ok", run)
        expected = seed(area, address, count, station, shown)
        expected = expected if isinstance(expected, list) else [expected]
        value = line.get("value")
        value = value if isinstance(value, list) else [value]
        check(same(value, expected, shown), "read %s, plcsim holds %s" % (value, expected), run)
    return case


def write_case(area, address, values, display):
    """write AREA ADDRESS VALUE... then read them back."""
    def case(host, device, work):
        run = host.run(["write", str(area), address] + [str(v) for v in values] +
                       ["--device", device, "--display", display, "--json"] + REPLY_TIMEOUT)
        check(run.status == 0, "the write did not end well", run)
        back = host.run(["read", str(area), address, str(len(values)), "--device", device,
                         "--display", display, "--json"] + REPLY_TIMEOUT)
        check(back.status == 0 and len(back.lines) == 1, "the read back did not end well", back)
        shown = back.lines[0].get("value")
        shown = shown if isinstance(shown, list) else [shown]
        check(same(shown, values, display), "wrote %s, read back %s" % (values, shown), back)
    return case


def poll_case(host, device, work, examples):
    """poll of the shipped panel.json: every tag's seed, the frame trace and the log."""
    trace = os.path.join(work, "poll.trace")
    log = os.path.join(work, "poll.csv")
    panel = os.path.join(examples, "panel.json")
    run = host.run(["poll", "--tags", windows_path(panel), "--device", device, "--cycles", "3",
                    "--json", "--trace-file", windows_path(trace), "--log", windows_path(log)] +
                   REPLY_TIMEOUT)
    check(run.status == 0 and run.lines, "the poll did not end well", run)
    final = run.lines[-1]
    check("final" in final, "no final line", run)
    check(final.get("status", {}).get("failures") == 0, "the poll had failures", run)
    check(not final.get("neverRead"), "tags never read: %s" % final.get("neverRead"), run)
    with open(panel) as f:
        tags = json.load(f)["tags"]
    shown = {t.get("name"): t.get("value") for t in final.get("tags", [])}
    for tag in tags:
        expected = seed(tag["area"], tag["address"], tag.get("count", 1), tag["station"],
                        tag["display"])
        check(same(shown.get(tag["name"]), expected, tag["display"]),
              "%s shows %s, plcsim holds %s" % (tag["name"], shown.get(tag["name"]), expected),
              run)
    with open(trace) as f:
        frames = f.read().splitlines()
    check(frames and re.match(r"^\S+ \S+ -> stn 1 fn ", frames[0]),
          "the trace does not open with a request: %r" % frames[:2])
    check(any(re.match(r"^\S+ \S+ <- stn 2 ", l) for l in frames),
          "the trace has no reply of station 2")
    with open(log) as f:
        rows = f.read().splitlines()
    check(rows and rows[0] == "time,tag,station,area,address,value,quality,raw,unit",
          "the log's header is %r" % rows[:1])
    for tag in tags:
        mine = [r for r in rows[1:] if r.split(",")[1:2] == [tag["name"]]]
        # A row each cycle, and the last values again at the run's end.
        check(len(mine) >= 3 and all(r.split(",")[6:7] == ["good"] for r in mine),
              "%s has these log rows: %s" % (tag["name"], mine))


def scan_case(host, device, work):
    """scan of stations 1-3: the two plcsim serves answer, the third does not."""
    run = host.run(["scan", "--stations", "1-3", "--device", device, "--json"] + REPLY_TIMEOUT)
    check(run.status == 0 and run.lines, "the scan did not end well", run)
    answered = [a.get("station") for a in run.lines[-1].get("answered", [])]
    check(answered == [1, 2], "stations %s answered" % answered, run)


def station_lost_case(host, device, work):
    """poll of a tag file whose second station never answers: exit 4, and it says so."""
    tags = os.path.join(work, "lost.json")
    with open(tags, "w") as f:
        json.dump({"line": {"timeoutMs": 100},
                   "driver": {"multiStation": True, "defaultStation": 1, "retryLimit": 1},
                   "tags": [{"name": "here", "area": 5, "address": "0", "station": 1},
                            {"name": "gone", "area": 5, "address": "0", "station": 5}]}, f)
    run = host.run(["poll", "--tags", windows_path(tags), "--device", device, "--cycles", "3",
                    "--plain"])
    check(run.status == 4, "exit %d, not 4" % run.status, run)
    check("station 5 lost at the end" in run.out + run.err, "the lost station is not named", run)


def status_case(args, status, said):
    """A run's exit status, and what it says on its error output."""
    def case(host, device, work):
        run = host.run([a.replace("DEVICE", device) for a in args])
        check(run.status == status, "exit %d, not %d" % (run.status, status), run)
        check(said in run.out + run.err, "%r not said" % said, run)
    return case


def cases(examples):
    poll = lambda host, device, work: poll_case(host, device, work, examples)
    return [
        ("read words", read_case(5, "10", 3)),
        ("read bits (octal address)", read_case(1, "17", 8)),
        ("read 32-bit values of station 2", read_case(10, "200", 2, station=2, display="u32")),
        ("read floats", read_case(9, "10", 2, display="float")),
        ("write words", write_case(5, "20", [1234, -5, 32767], "s16")),
        ("write 32-bit values", write_case(10, "230", [-123456, 7], "s32")),
        ("write bits", write_case(1, "20", [1, 0, 1, 1], "bit")),
        ("poll, trace and log", poll),
        ("scan", scan_case),
        ("a silent station is given up: exit 1",
         status_case(["read", "5", "0", "--station", "7", "--device", "DEVICE", "--timeout",
                      "100"], 1, "read given up")),
        ("a station that never answers is lost at the poll's end: exit 4", station_lost_case),
        ("a write to a read-only area is refused: exit 2",
         status_case(["write", "8", "0", "1", "--device", "DEVICE"], 2, "hdxpoll")),
    ]


# Transport-independent refusals, run once (with the TCP cases).
def refusals():
    return [
        ("--help says how to reach a simulated controller",
         status_case(["--help"], 0, "plcsim --listen tcp://0.0.0.0:5020")),
        ("--simulate is refused on Windows, saying what to do",
         status_case(["poll", "--simulate"], 2, "--device tcp://HOST:5020")),
        ("a COM port that is not there",
         status_case(["read", "5", "0", "--device", "COM199"], 2,
                     "cannot open serial device COM199")),
        ("a refused connection",
         status_case(["read", "5", "0", "--device", "tcp://127.0.0.1:1"], 2,
                     "cannot connect to tcp://127.0.0.1:1")),
    ]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--transport", choices=["tcp", "com"], required=True)
    p.add_argument("--plcsim", required=True)
    p.add_argument("--wine-run", required=True)
    p.add_argument("--deploy", required=True)
    p.add_argument("--prefix", required=True)
    p.add_argument("--examples", required=True)
    p.add_argument("--port", default="com23")
    p.add_argument("--only", help="run the case of this name alone")
    a = p.parse_args()
    if not os.access(a.plcsim, os.X_OK):
        print("no plcsim at %s: build the Linux preset (x64) first" % a.plcsim)
        return 1
    host = Host(a.wine_run, a.deploy)
    table = cases(a.examples)
    if a.transport == "tcp":
        where = "tcp://127.0.0.1:0"
        table += refusals()
    else:
        # The first wine program makes the prefix and its dosdevices folder.
        host.run(["--version"])
        where = os.path.join(a.prefix, "dosdevices", a.port)
    if a.only:
        table = [(name, case) for name, case in table if name == a.only]
        if not table:
            print("no case named %r" % a.only)
            return 1
    sim = Plcsim(a.plcsim, where)
    device = sim.link if a.transport == "tcp" else a.port.upper()
    passed = failed = 0
    try:
        with tempfile.TemporaryDirectory() as work:
            for name, case in table:
                try:
                    case(host, device, work)
                    passed += 1
                    print("ok     %s over %s" % (name, a.transport))
                except (Failed, subprocess.TimeoutExpired) as e:
                    failed += 1
                    print("FAILED %s over %s: %s" % (name, a.transport, e))
                sys.stdout.flush()
    finally:
        sim.stop()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
