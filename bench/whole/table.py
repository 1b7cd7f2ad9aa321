#!/usr/bin/env python3
"""Prints the table of the whole-update benchmark from its raw list of figures.

Raw lines: case, who (updater, updater-to-game, peer, check), seconds, peak RSS in KiB, status.
"""
import os
import statistics
import sys
from collections import defaultdict

# case: (label, updater figure used, peer, ratio goal, RSS goal in MiB)
CASES = {
    "1": ("1 fresh 2 GiB game, 400 files", "updater", "curl -K + sha1sum -c", 1.0, None),
    "2": ("2 fresh 5,000 x 4 KiB", "updater", "curl -K + sha1sum -c", 1.5, None),
    "3-1thread": ("3 up-to-date 2 GiB, 1 scan thread", "updater-to-game", "sha1sum -c", 0.5, None),
    "3-pool": ("3 up-to-date 2 GiB, scan pool", "updater-to-game", "sha1sum -c", 0.25, None),
    "4": ("4 fresh 1 GiB file", "updater", "curl -o", 1.3, 64),
    "5": ("5 up-to-date 200,000 entries", "updater-to-game", "sha1sum -c", None, None),
}


def cpu_model():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def print_median(raw, case, who):
    """The median seconds of one case and figure, for the split of an up-to-date check."""
    with open(raw) as lines:
        values = [float(f[2]) for f in (l.rstrip("\n").split("\t") for l in lines)
                  if f[0] == case and f[1] == who]
    print("%.3f" % statistics.median(values) if values else "0")


def main():
    if sys.argv[1] == "--median":
        print_median(*sys.argv[2:5])
        return
    raw, runs = sys.argv[1], sys.argv[2]
    times = defaultdict(list)
    rss = defaultdict(list)
    failures = defaultdict(set)
    with open(raw) as lines:
        for line in lines:
            case, who, seconds, peak, status = line.rstrip("\n").split("\t")
            if who == "check":
                failures[case.removesuffix("-peer")].add(status)
                continue
            times[case, who].append(float(seconds))
            rss[case, who].append(int(peak))
            if status != "ok":
                failures[case].add("%s %s" % (who, status))

    header = ("case", "updater s", "peer s", "ratio", "goal", "met", "updater RSS", "peer RSS",
              "peer")
    rows = []
    for case, (label, figure, peer_name, goal, rss_goal) in CASES.items():
        if not times[case, "peer"]:
            continue
        mine = statistics.median(times[case, figure])
        peer = statistics.median(times[case, "peer"])
        ratio = mine / peer if peer > 0 else float("inf")
        my_rss = max(rss[case, "updater"]) / 1024
        peer_rss = max(rss[case, "peer"]) / 1024
        goal_text, met = "-", "-"
        if goal is not None:
            goal_text = "<= %.2f" % goal
            met = "yes" if ratio <= goal else "NO"
        if rss_goal is not None:
            goal_text += ", RSS < %d MiB" % rss_goal
            if my_rss >= rss_goal:
                met = "NO"
        if failures[case]:
            met = "FAILED: " + "; ".join(sorted(failures[case]))
        rows.append((label, "%.3f" % mine, "%.3f" % peer, "%.2f" % ratio, goal_text, met,
                     "%.1f MiB" % my_rss, "%.1f MiB" % peer_rss, peer_name))

    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    print()
    print("Whole-update benchmark: medians of %s runs; ratio = updater / peer, lower is better."
          % runs)
    print("Machine: %d cores (%s), load average now %.1f %.1f %.1f."
          % ((os.cpu_count(), cpu_model()) + os.getloadavg()))
    print("Updater figure: whole process for fresh installs, start to game start for checks.")
    print()
    for row in [header] + rows:
        print("  ".join(str(cell).ljust(width) for cell, width in zip(row, widths)).rstrip())


if __name__ == "__main__":
    main()
