#!/usr/bin/env python3
"""Writes examples/panel-2000.json: the tag list of an operator panel for four
controllers, 500 tags each, in every area.

    make_panel_example.py [PATH]                                 the example
    make_panel_example.py PATH --tags N --stations S             N tags over S alike
                                                                 machines (a scale test)

Stations 1 to 3 run the same machine program, so their tags sit at the same
addresses; station 4 is a different machine. Tags come in the runs a panel's
pages have: a row of lamps, a table of set points, a few 32-bit counters, with
gaps where a page skips a register. The output is fixed by the seed.
"""
import json
import random
import sys

# area: (tags per station, elements, unit, displays to draw from, run lengths)
# Area 10's values share Modbus addresses with the end of area 7 and the start
# of area 6 (60200 to 60460); a panel names those registers in area 10 only.
LOWEST = {6: 205}
AREAS = {
    0: (60, 20000, "bit", ["bit"], (4, 16)),
    1: (60, 20000, "bit", ["bit"], (4, 16)),
    2: (60, 12000, "bit", ["bit"], (2, 12)),
    3: (15, 2048, "bit", ["bit"], (3, 8)),
    4: (15, 2048, "bit", ["bit"], (3, 8)),
    11: (10, 1120, "bit", ["bit"], (2, 5)),
    5: (180, 10000, "word", ["u16", "u16", "u16", "s16", "s16", "s32", "float"], (5, 30)),
    6: (15, 256, "word", ["u16", "s16"], (3, 8)),
    7: (15, 200, "word", ["u16", "s16"], (3, 8)),
    8: (30, 1000, "word", ["u16", "s16", "s32"], (4, 12)),
    9: (30, 1000, "word", ["u16", "s16"], (4, 12)),
    10: (6, 261, "dword", ["s32", "u32", "float"], (2, 3)),
    12: (2, 8, "word", ["u16"], (2, 2)),
    13: (2, 8, "word", ["u16"], (2, 2)),
}


def address_text(area, element):
    if area in (0, 1):
        return format(element, "o")  # octal bit addresses
    if area == 10:
        return str(element + 200)  # area 10 is numbered from 200
    return str(element)


def station_tags(rnd, station_prefix, station):
    tags = []
    for area, (wanted, elements, unit, displays, runs) in AREAS.items():
        made = 0
        while made < wanted:
            run = min(rnd.randint(*runs), wanted - made)
            display = rnd.choice(displays)
            width = 2 if unit == "word" and display in ("s32", "u32", "float") else 1
            span = run * width + run // 4  # a page skips a unit here and there
            low = LOWEST.get(area, 0)
            start = rnd.randrange(low, max(low + 1, elements - span))
            element = start
            for i in range(run):
                name = "%s.a%d.%s" % (station_prefix, area, address_text(area, element))
                tags.append({"name": name, "area": area, "address": address_text(area, element),
                             "count": 1, "station": station, "display": display})
                element += width + (1 if rnd.random() < 0.25 else 0)
            made += run
    return tags


def main(path):
    machine = random.Random(2000)
    layout = station_tags(machine, "m", 0)
    tags = []
    for station in (1, 2, 3):
        for tag in layout:
            t = dict(tag, station=station)
            t["name"] = "st%d.%s" % (station, tag["name"][2:])
            tags.append(t)
    tags += station_tags(random.Random(4), "st4", 4)
    seen = {}
    for tag in tags:  # overlapping runs name an address twice: names stay unique
        n = seen.get(tag["name"], 0) + 1
        seen[tag["name"]] = n
        if n > 1:
            tag["name"] += "_%d" % n
    doc = {
        "comment": "Operator panel for four controllers: three alike machines (stations 1-3) and "
                   "one other (station 4), 500 tags each across all fourteen areas.",
        "line": {"device": "/dev/ttyUSB0", "baud": 115200, "parity": "none", "timeoutMs": 200},
        "driver": {"maxUnitsPerRequest": 62, "retryLimit": 3, "multiStation": True,
                   "defaultStation": 1},
        "tags": tags,
    }
    # One tag a line, so the file reads and diffs like a tag table.
    head = json.dumps({k: v for k, v in doc.items() if k != "tags"}, indent=2)
    lines = ",\n".join("    " + json.dumps(t) for t in tags)
    with open(path, "w") as out:
        out.write(head[:-2] + ',\n  "tags": [\n' + lines + "\n  ]\n}\n")
    print("%s: %d tags" % (path, len(tags)))


def scale(path, count, stations):
    """`count` tags over `stations` machines running one program: each station
    has the same layout's first tags, at the same addresses."""
    layout = station_tags(random.Random(2000), "m", 0)
    per_station = -(-count // stations)
    if per_station > len(layout):
        sys.exit("at most %d tags a station" % len(layout))
    tags = []
    for station in range(1, stations + 1):
        for tag in layout[:per_station]:
            if len(tags) == count:
                break
            t = dict(tag, station=station)
            t["name"] = "st%d.%s.%d" % (station, tag["name"][2:], len(tags))
            tags.append(t)
    doc = {
        "comment": "%d tags over %d alike controllers, for a scale test." % (len(tags), stations),
        "line": {"device": "/dev/ttyUSB0", "baud": 115200, "parity": "none", "timeoutMs": 200},
        "driver": {"maxUnitsPerRequest": 32, "retryLimit": 3, "multiStation": True,
                   "defaultStation": 1},
        "tags": tags,
    }
    with open(path, "w") as out:
        json.dump(doc, out)
    print("%s: %d tags over %d stations" % (path, len(tags), stations))


if __name__ == "__main__":
    args = sys.argv[1:]
    if "--tags" in args:
        at = args.index("--tags")
        count = int(args[at + 1])
        stations = int(args[args.index("--stations") + 1]) if "--stations" in args else 247
        scale(args[0], count, stations)
    else:
        main(args[0] if args else "examples/panel-2000.json")
