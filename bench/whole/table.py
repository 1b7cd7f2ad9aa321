#!/usr/bin/env python3
"""Prints the table of the whole-update benchmark from its raw list of figures.

  table.py RAW RUNS BIG-RUNS

Raw lines: case, who, seconds, peak RSS in KiB, status, bytes ("-" when none). Who: new8, new1,
base (the updater's variants; each also as WHO-to-game, the time until the game started, and for
the big files WHO-bytes and WHO-killed), peer, peer2, peer-bytes, changed, check.

Every row compares one figure with another of the same run: a variant of the updater with the
peer, ParallelTransfers=1 with the reference commit.
"""
import os
import statistics
import sys
from collections import defaultdict

MIB = 1024 * 1024

# case: label, updater figure (whole process or until the game starts), peer, peer2, goal of
# ParallelTransfers=8 against the peer, goal for its peak RSS in MiB.
CASES = {
    "game-fresh": ("real game, fresh, loopback", "whole", "curl -K + sha1sum -c",
                   "curl -Z --parallel-max 8 + sha1sum -c", 0.6, None),
    "game-warm": ("real game, up to date, warm", "to-game", "sha1sum -c", None, 0.25, None),
    "game-cold": ("real game, up to date, cold", "to-game", "sha1sum -c cold", None, 0.25, None),
    "game-verify": ("real game, --verify, warm", "to-game", "sha1sum -c", None, 0.5, None),
    "game-slow": ("real game, 500 files, 20 ms", "whole", "aria2c -j16 + sha1sum -c",
                  "curl -K one at a time + sha1sum -c", 1.0, None),
    "fresh-2g": ("2 GiB / 400 files, fresh", "whole", "curl -K + sha1sum -c", None, 1.0, None),
    "fresh-small": ("5,000 x 4 KiB, fresh", "whole", "curl -K + sha1sum -c", None, 0.6, None),
    "uptodate-2g": ("2 GiB / 400 files, up to date", "to-game", "sha1sum -c", None, 0.05, None),
    "fresh-1g": ("one 1 GiB file, fresh", "whole", "curl -o", None, 1.0, 64),
    "uptodate-200k": ("200,000 entries, up to date", "to-game", "sha1sum -c", None, 0.3, None),
    "resume": ("512 MiB killed at half, next run", "whole", "curl -C - after the same kill",
               None, None, None),
    "limit": ("1 GiB, limit_rate 25m/connection", "whole", "curl -o", None, 0.3, None),
    "delta": ("1 GiB archive, 1% + 4 KiB changed, 12.5 MB/s", "whole", "curl -o (whole file)",
              None, 0.1, None),
    "blockscan": ("block-map scan, 1 GiB", "whole", "-", None, None, None),
}
RESUME_SIZE = 512 * MIB
DELTA_SIZE = 1024 * MIB

VARIANT_NAMES = {"new8": "ParallelTransfers=8", "new1": "ParallelTransfers=1"}


class Figures:
    def __init__(self, raw):
        self.times = defaultdict(list)
        self.rss = defaultdict(list)
        self.bytes = defaultdict(list)
        self.failures = defaultdict(set)
        self.missing = {}
        with open(raw) as lines:
            for line in lines:
                case, who, seconds, peak, status, count = line.rstrip("\n").split("\t")
                if who == "check":
                    self.failures[case.removesuffix("-peer")].add(status)
                    continue
                if status.startswith("n/a"):
                    self.missing[case, who] = status[4:].rstrip(")")
                    continue
                if count != "-":
                    self.bytes[case, who].append(int(count))
                    continue
                self.times[case, who].append(float(seconds))
                self.rss[case, who].append(int(peak))
                if status != "ok":
                    self.failures[case].add("%s %s" % (who, status))

    def time(self, case, who):
        values = self.times.get((case, who))
        return statistics.median(values) if values else None

    def median_bytes(self, case, who):
        values = self.bytes.get((case, who))
        return statistics.median(values) if values else None

    def peak(self, case, who):
        values = self.rss.get((case, who))
        return max(values) / 1024 if values else None


def rows_of_case(figures, case, base_name):
    label, figure, peer_name, peer2_name, goal, rss_goal = CASES[case]
    names = dict(VARIANT_NAMES, base=base_name)
    suffix = "-to-game" if figure == "to-game" else ""
    rows = []
    for (missing_case, who), why in figures.missing.items():
        if missing_case == case:
            rows.append((label, names.get(who, who), "not available: " + why))
    peer = figures.time(case, "peer")
    base_time = figures.time(case, "base" + suffix)
    for variant in ("new8", "new1", "base"):
        mine = figures.time(case, variant + suffix)
        if mine is None:
            continue
        rss = figures.peak(case, variant)
        rss_text = "%.1f MiB" % rss if rss is not None else "-"
        if peer:
            row_goal = goal if variant == "new8" else None
            met = None
            if row_goal is not None:
                met = mine / peer <= row_goal
                if rss_goal is not None and rss is not None:
                    met = met and rss < rss_goal
            goal_text = "-" if row_goal is None else "<= %.2f" % row_goal
            if row_goal is not None and rss_goal is not None:
                goal_text += ", RSS < %d MiB" % rss_goal
            rows.append((label, names[variant], "%.3f s" % mine, peer_name, "%.3f s" % peer,
                         "%.2f" % (mine / peer), goal_text, met, rss_text))
        if peer2_name and variant == "new8" and figures.time(case, "peer2"):
            peer2 = figures.time(case, "peer2")
            rows.append((label, names[variant], "%.3f s" % mine, peer2_name, "%.3f s" % peer2,
                         "%.2f" % (mine / peer2), "-", None, rss_text))
        if variant == "new1" and base_time:
            rows.append((label, names[variant], "%.3f s" % mine, base_name, "%.3f s" % base_time,
                         "%.2f" % (mine / base_time), "<= 1.00", no_worse(mine, base_time),
                         rss_text))
    rows += byte_rows(figures, case, label, names)
    if figures.failures[case]:
        rows.append((label, "FAILED", "; ".join(sorted(figures.failures[case]))))
    return rows


def no_worse(mine, theirs):
    """Met, or within the few per cent that runs of the same binary differ by on a busy machine."""
    if mine <= theirs:
        return True
    return "within 5%" if mine <= 1.05 * theirs else False


def byte_rows(figures, case, label, names):
    rows = []
    if case == "resume":
        peer = figures.median_bytes(case, "peer-bytes")
        base = figures.median_bytes(case, "base-bytes")
        for variant in ("new8", "new1", "base"):
            fetched = figures.median_bytes(case, variant + "-bytes")
            if fetched is None:
                continue
            killed = figures.median_bytes(case, variant + "-killed") or 0
            text = "%.1f MiB (killed run %.1f)" % (fetched / MIB, killed / MIB)
            rows.append((label, names[variant], text, "the file", "512.0 MiB",
                         "%.2f" % (fetched / RESUME_SIZE), "<= 0.55",
                         fetched <= 0.55 * RESUME_SIZE if variant != "base" else None, "-"))
            if peer:
                rows.append((label, names[variant], "%.1f MiB" % (fetched / MIB),
                              "curl -C - bytes", "%.1f MiB" % (peer / MIB),
                              "%.2f" % (fetched / peer), "-", None, "-"))
            if variant == "new1" and base:
                rows.append((label, names[variant], "%.1f MiB" % (fetched / MIB), names["base"],
                             "%.1f MiB" % (base / MIB), "%.2f" % (fetched / base), "<= 1.00",
                             no_worse(fetched, base), "-"))
    if case == "delta":
        changed = figures.median_bytes(case, "changed")
        if changed:
            allowed = 2 * changed + DELTA_SIZE / 100
            for variant in ("new8", "new1", "base"):
                fetched = figures.median_bytes(case, variant + "-bytes")
                if fetched is None:
                    continue
                rows.append((label, names[variant], "%.1f MiB" % (fetched / MIB),
                             "2 x changed + 1%", "%.1f MiB" % (allowed / MIB),
                             "%.2f" % (fetched / allowed), "<= 1.00",
                             fetched <= allowed if variant != "base" else None, "-"))
    return rows


def cpu_model():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def main():
    raw, runs, big_runs = sys.argv[1], sys.argv[2], sys.argv[3]
    base_name = os.environ.get("BENCH_BASE_NAME", "74b2a9d")
    figures = Figures(raw)
    header = ("case", "updater", "figure", "against", "its figure", "ratio", "goal", "met",
              "updater RSS")
    rows = []
    for case in CASES:
        rows += rows_of_case(figures, case, base_name)
    cells = []
    for row in rows:
        if len(row) == 3:
            cells.append(list(row) + [""] * (len(header) - 3))
            continue
        row = list(row)
        if isinstance(row[7], bool) or row[7] is None:
            row[7] = "-" if row[7] is None else ("yes" if row[7] else "NO")
        cells.append(row)
    widths = [max(len(str(r[i])) for r in cells + [list(header)]) for i in range(len(header))]
    print()
    print("Whole-update benchmark: medians of %s runs (big files: %s); ratio = figure / the"
          " figure it is set against, lower is better." % (runs, big_runs))
    print("Machine: %d cores (%s), load average now %.1f %.1f %.1f."
          % ((os.cpu_count(), cpu_model()) + os.getloadavg()))
    print("Updater figure: whole process for installs, start to game start for checks.")
    print()
    for row in [list(header)] + cells:
        print("  ".join(str(cell).ljust(width) for cell, width in zip(row, widths)).rstrip())


if __name__ == "__main__":
    main()
