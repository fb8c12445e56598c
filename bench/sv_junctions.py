#!/usr/bin/env python3
"""Where a planted SV is lost: evidence scan or SV detection.

Usage: sv_junctions.py DATA.vcf.gz CALLS.vcf.gz TRUTH.vcf

For each planted SV of make_sv_sim.sh, one line per junction with the
supports ("rct") of the data-evidence lines of TNsv whose type fits that end
of the junction and whose position lies within 5 bases of it, and the calls
of CALLS (any FILTER) within 500 bases of either end. A deletion [p, e] joins
an 'R' clip at p to an 'L' clip at e, a duplication an 'L' clip at p to an
'R' clip at e, an inversion 'R' to 'R' and 'L' to 'L'; an insertion needs an
'L' and an 'R' clip at its position. A junction with a side of no evidence
cannot be called from the soft clips alone; one with both and no call was
lost in the detection. Translocations are left out: SURVIVOR's truth does
not say which of the two ends is joined on which side.
"""
import gzip
import sys

NEAR, MAXD = 5, 500
ENDS = {"DEL": [("R", "L")], "DUP": [("L", "R")], "INV": [("R", "R"), ("L", "L")], "INS": [("L", "R")]}


def info(field):
    return dict(kv.partition("=")[::2] for kv in field.split(";"))


def lines(path):
    with (gzip.open(path, "rt") if path.endswith(".gz") else open(path)) as f:
        for line in f:
            if not line.startswith("#"):
                yield line.rstrip("\n").split("\t")


def main():
    evidence = {}
    for f in lines(sys.argv[1]):
        i = info(f[7])
        evidence.setdefault((f[0], i["type"]), []).append((int(f[1]), i["rct"]))
    calls = [(f[0], int(f[1]), f[4], f[6]) for f in lines(sys.argv[2])]
    for f in lines(sys.argv[3]):
        i = info(f[7])
        kind, chrom, pos, end = i["SVTYPE"], f[0], int(f[1]), int(i["END"])
        if kind not in ENDS:
            continue
        near = [f"{c[1]}:{c[2]}:{c[3]}" for c in calls
                if c[0] == chrom and min(abs(c[1] - pos), abs(c[1] - end)) <= MAXD]
        second = pos if kind == "INS" else end
        for a, b in ENDS[kind]:
            sa = [s for p, s in evidence.get((chrom, a), []) if abs(p - pos) <= NEAR]
            sb = [s for p, s in evidence.get((chrom, b), []) if abs(p - second) <= NEAR]
            where = "both sides" if sa and sb else "one side" if sa or sb else "no side"
            print(f"{f[2]}\t{kind}\t{chrom}:{pos}-{second}\t{a}@{pos} {','.join(sa) or '-'}\t"
                  f"{b}@{second} {','.join(sb) or '-'}\t{where}\t{' '.join(near) or 'no call'}")


if __name__ == "__main__":
    main()
