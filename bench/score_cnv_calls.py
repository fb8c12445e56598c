#!/usr/bin/python3
"""Scores copy-number calls against planted events (bench/run_cnv_calling.sh).

Usage: score_cnv_calls.py events.tsv NAME CALLS BINS [NAME CALLS BINS ...]
  events.tsv: contig, start, end, targets, copies (make_exome_normals.py)
  CALLS: our segment file (Segment_Call "+"/"-"; Segment_Mean a ratio) or a
         cnvkit .call.cns (cn != 2 is called; log2 as given).
  BINS: the targets the tool kept and measured: our tangent-normal file
        (".tn.tsv") or cnvkit's .cnr (its "Antitarget" bins left out).
Calls and events are mapped to the tool's own bins by overlap, so that a
breakpoint "within one target" counts the targets the tool could see. Neighbouring called
segments of one direction on one contig form one called event. An event is
found when a called event of its direction overlaps it reciprocally by at
least 50 % of the targets. Prints, per tool: recall, precision, the share of
found events of 5 targets or more whose both ends lie within one target of
the truth, and the median |log2 error| over called segments (truth log2 of
copies / 2; 0 outside events; segments over homozygous deletions left out).
"""
import bisect
import math
import statistics
import sys
from collections import defaultdict


def load_targets(path):
    per = defaultdict(list)
    for line in open(path):
        f = line.rstrip("\n").split("\t")
        if line.startswith("#") or len(f) < 3 or not f[1].isdigit():
            continue
        if len(f) > 3 and f[3] == "Antitarget":
            continue
        # the tangent-normal file prints 1-based starts
        start = int(f[1]) - 1 if path.endswith(".tn.tsv") else int(f[1])
        per[f[0]].append((start, int(f[2])))
    for c in per:
        per[c].sort()
    return per


def target_range(targets, contig, start, end):
    """Indices [first, last] of the contig's targets overlapping [start, end)."""
    t = targets.get(contig, [])
    starts = [s for s, _ in t]
    first = bisect.bisect_left([e for _, e in t], start + 1)
    last = bisect.bisect_left(starts, end) - 1
    return (first, last) if first <= last else None


def load_calls(path, targets):
    """(contig, first, last, direction, log2) per segment, in file order."""
    out = []
    lines = [l.rstrip("\n").split("\t") for l in open(path) if l.strip()]
    header = lines[0]
    for f in lines[1:]:
        if header[0] == "Sample":
            contig, start, end = f[1], int(f[2]) - 1, int(f[3])
            direction = {"+": 1, "-": -1}.get(f[6], 0)
            mean = float(f[5])
            log2 = math.log2(mean) if mean > 0 else -10.0
        else:
            col = {name: i for i, name in enumerate(header)}
            contig, start, end = f[col["chromosome"]], int(f[col["start"]]), int(f[col["end"]])
            cn = int(f[col["cn"]])
            direction = (cn > 2) - (cn < 2)
            log2 = float(f[col["log2"]])
        r = target_range(targets, contig, start, end)
        if r:
            out.append((contig, r[0], r[1], direction, log2))
    return out


def called_events(calls):
    events = []
    for c in calls:
        if c[3] == 0:
            continue
        if events and events[-1][0] == c[0] and events[-1][3] == c[3] and events[-1][2] + 1 >= c[1]:
            events[-1] = (c[0], events[-1][1], c[2], c[3])
        else:
            events.append(c[:4])
    return events


def reciprocal(a, b):
    overlap = min(a[2], b[2]) - max(a[1], b[1]) + 1
    return overlap > 0 and overlap >= 0.5 * (a[2] - a[1] + 1) and overlap >= 0.5 * (b[2] - b[1] + 1)


def main():
    planted = [line.split("\t") for line in open(sys.argv[1]) if line.strip()]
    print("%-8s %7s %9s %11s %16s %7s %7s" % ("tool", "recall", "precision", "breakpoints", "median|log2err|", "calls",
                                             "events"))
    for name, path, bins in zip(sys.argv[2::3], sys.argv[3::3], sys.argv[4::3]):
        targets = load_targets(bins)
        truth = []
        for f in planted:
            r = target_range(targets, f[0], int(f[1]), int(f[2]))
            cn = int(f[4])
            if r:
                truth.append((f[0], r[0], r[1], (cn > 2) - (cn < 2), cn))
        calls = load_calls(path, targets)
        events = called_events(calls)
        found = [t for t in truth if any(e[0] == t[0] and e[3] == t[3] and reciprocal(e, t) for e in events)]
        right = [e for e in events if any(e[0] == t[0] and e[3] == t[3] and reciprocal(e, t) for t in truth)]
        exact = 0
        big = [t for t in found if t[2] - t[1] + 1 >= 5]
        for t in big:
            if any(e[0] == t[0] and e[3] == t[3] and abs(e[1] - t[1]) <= 1 and abs(e[2] - t[2]) <= 1 for e in events):
                exact += 1
        errors = []
        for c in calls:
            if c[3] == 0:
                continue
            inside = [t for t in truth if t[0] == c[0] and min(t[2], c[2]) - max(t[1], c[1]) + 1 >= 0.5 * (c[2] - c[1] + 1)]
            if inside and inside[0][4] == 0:
                continue
            want = math.log2(inside[0][4] / 2) if inside else 0.0
            errors.append(abs(c[4] - want))
        recall = len(found) / len(truth)
        precision = len(right) / len(events) if events else float("nan")
        share = exact / len(big) if big else float("nan")
        median = statistics.median(errors) if errors else float("nan")
        # events: the planted events that fall on at least one of the tool's bins
        print("%-8s %7.3f %9.3f %11.3f %16.3f %7d %7d" % (name, recall, precision, share, median, len(events),
                                                        len(truth)))


if __name__ == "__main__":
    main()
