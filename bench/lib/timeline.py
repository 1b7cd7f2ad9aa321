#!/usr/bin/env python3
"""Where the time of one updater run goes.

  timeline.py --start T0 --end T1 --access LOG --watch EVENTS --stamp GAME-STAMP
              [--perf PERF] [--startup TRACE]

T0, T1: the run's start and end (epoch seconds). LOG: nginx's access-log lines of the run
("URI status bytes msec request_time"). EVENTS: what watch.py saw happen to the updater's files
at the top of the game folder. GAME-STAMP: the time the stand-in game started. PERF: perf stat's
counts of system calls in another run. TRACE: strace -ttt -e trace=openat of the main thread of
another run (no -f: the scan's threads are not slowed), for what the start-up opened.
Nothing here slows the measured run but the watcher's reading of a few events.

Prints each step the run shows, in order, with its time from the start and since the step
before; steps the updater does not take (no state file, say) are left out.
"""
import argparse
import re

LINE = re.compile(r"^(?:(\d+)\s+)?(\d+\.\d+)\s+(?:<\.\.\. )?(\w+)(.*)$")
PATH = re.compile(r'"((?:[^"\\]|\\.)*)"')

# The first time the updater's files show each event, and what it means.
WATCHED = [
    ("create", "updatefile.comp", "manifest answer being stored"),
    ("close-write", "updatefile.comp", "manifest stored (transfer ends)"),
    ("moved-to", "updatefile.comp", "manifest stored (transfer ends)"),
    ("close-write", "updatefile.xml", "manifest unpacked"),
    ("moved-to", "updatefile.xml", "manifest unpacked"),
    ("open", "updatefile.state", "state file opened"),
    ("close", "updatefile.state", "state file read"),
    ("moved-to", "updatefile.state", "state file written"),
    ("close-write", "updatefile.state", "state file written"),
    ("delete", "updatefile.xml", "manifest deleted (game start)"),
]

STARTUP_KINDS = [
    ("shared libraries", re.compile(r"\.so(\.[0-9.]+)?$")),
    ("Qt plugins", re.compile(r"/plugins/")),
    ("fonts and fontconfig", re.compile(r"font", re.I)),
    ("translations", re.compile(r"\.qm$")),
    ("settings (config.ini)", re.compile(r"config\.ini")),
]


def calls(trace):
    with open(trace, errors="replace") as lines:
        for line in lines:
            match = LINE.match(line.strip())
            if match and "resumed>" not in line:
                pid, stamp, name, args = match.groups()
                yield int(pid or 0), float(stamp), name, args


def watched(events):
    seen = {}
    with open(events) as lines:
        for line in lines:
            parts = line.split(None, 2)
            if len(parts) == 3:
                seen.setdefault((parts[1], parts[2].strip()), float(parts[0]))
    steps = []
    labels = set()
    for event, name, label in WATCHED:
        if (event, name) in seen and label not in labels:
            labels.add(label)
            steps.append((label, seen[event, name]))
    return steps


def startup(trace):
    items = list(calls(trace))
    if not items:
        return
    start = items[0][1]
    opens = []
    for _, at, name, args in items:
        paths = PATH.findall(args)
        if name != "openat" or not paths:
            continue
        if "updatefile." in paths[0]:
            break
        opens.append((at, paths[0]))
    print("    start-up, in a run whose main thread was traced with its opens (slower):")
    for kind, pattern in STARTUP_KINDS:
        hits = [at for at, path in opens if pattern.search(path)]
        if hits:
            print("      %-24s %4d opens, the last at %6.1f ms"
                  % (kind, len(hits), (hits[-1] - start) * 1e3))
    if opens:
        print("      %-24s %4d opens, the last at %6.1f ms"
              % ("everything before the manifest", len(opens), (opens[-1][0] - start) * 1e3))


def served(access):
    """The manifest's request as nginx saw it: when it arrived and when it was answered."""
    with open(access) as lines:
        for line in lines:
            fields = line.split()
            if len(fields) >= 5 and "updatefile.comp" in fields[0] and fields[1] == "200":
                end = float(fields[3])
                return end - float(fields[4]), end
    return None


def counts(perf):
    found = {}
    with open(perf, errors="replace") as lines:
        for line in lines:
            match = re.match(r"\s*(\d+)\s+syscalls:sys_enter_(\w+)", line)
            if match:
                found[match.group(2)] = int(match.group(1))
    if found:
        stats = sum(v for k, v in found.items() if "stat" in k)
        print("    system calls of an untraced run: stat family %d, openat %d, read %d"
              % (stats, found.get("openat", 0), found.get("read", 0)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--start", "--end"):
        parser.add_argument(option, type=float, required=True)
    for option in ("--access", "--watch", "--stamp"):
        parser.add_argument(option, required=True)
    parser.add_argument("--perf")
    parser.add_argument("--startup")
    args = parser.parse_args()

    steps = []
    request = served(args.access)
    if request:
        steps.append(("manifest request reaches the server", request[0]))
        steps.append(("manifest answered by the server", request[1]))
    steps += watched(args.watch)
    try:
        with open(args.stamp) as stamp:
            steps.append(("game running (its first line)", float(stamp.read().strip())))
    except (OSError, ValueError):
        pass
    steps.append(("updater exits", args.end))

    steps.sort(key=lambda step: step[1])
    previous = args.start
    print("    %-44s %9s %9s" % ("step", "at ms", "+ms"))
    for label, at in steps:
        print("    %-44s %9.1f %9.1f"
              % (label, (at - args.start) * 1e3, (at - previous) * 1e3))
        previous = at
    if args.perf:
        counts(args.perf)
    if args.startup:
        startup(args.startup)


if __name__ == "__main__":
    main()
