#!/usr/bin/env python3
"""Scores SVSolver's joined breakends against mason_variator's planted SVs.

    svsolver_truth.py SV_VCF JOINED_VCF_GZ [DELLY_VCF]

A planted SV gives junctions, pairs of reference positions the SV genome
joins: an inversion POS..END both ends; a deletion POS and END; an insertion
POS with itself; a duplication of POS..END placed at TARGETPOS, END with
TARGETPOS and TARGETPOS with POS; a BND record its POS and the position its
ALT names. A joined record (ALT naming a mate) is right when some junction of
one planted SV has one end within 10 bases of the record and the other within
10 bases of the mate its ALT names. Prints the share of right joined records
(target: at least 95 %) and the planted junctions joined, beside those a
delly call reaches (both ends within 10 bases) when DELLY_VCF is given.
"""
import gzip
import re
import sys

WINDOW = 10
MATE = re.compile(r"[\[\]]([^:\[\]]+):(\d+)[\[\]]")


def junctions(path):
    out = []  # (sv id, contig a, pos a, contig b, pos b)
    for line in open(path):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        info = dict(kv.split("=", 1) for kv in f[7].split(";") if "=" in kv)
        kind, chrom, pos = info.get("SVTYPE"), f[0], int(f[1])
        if kind == "INV":
            out.append((f[2], chrom, pos, chrom, int(info["END"])))
        elif kind == "DEL":
            out.append((f[2], chrom, pos, chrom, int(info.get("END", pos + len(f[3]) - 1))))
        elif kind == "INS":
            out.append((f[2], chrom, pos, chrom, pos))
        elif kind == "DUP":
            tc, tp = info["TARGETPOS"].split(":")
            out.append((f[2], chrom, int(info["END"]), tc, int(tp)))
            out.append((f[2], tc, int(tp), chrom, pos))
        elif kind == "BND":
            m = MATE.search(f[4])
            if m:
                out.append((f[2], chrom, pos, m.group(1), int(m.group(2))))
    return out


def near(c1, p1, c2, p2):
    return c1 == c2 and abs(p1 - p2) <= WINDOW


def joins(j, c1, p1, c2, p2):
    _, a, pa, b, pb = j
    return (near(a, pa, c1, p1) and near(b, pb, c2, p2)) or (near(b, pb, c1, p1) and near(a, pa, c2, p2))


def main():
    truth = junctions(sys.argv[1])
    joined = []
    with gzip.open(sys.argv[2], "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            c = line.split("\t")
            for alt in c[4].split(","):
                m = MATE.search(alt)
                if m:
                    joined.append((c[0], int(c[1]), m.group(1), int(m.group(2))))
    right = sum(any(joins(j, *r) for j in truth) for r in joined)
    hit = sum(any(joins(j, *r) for r in joined) for j in truth)
    print("joined alleles: %d, naming a mate at the partner breakpoint of a planted SV: %d (%.1f %%, target >= 95)"
          % (len(joined), right, 100.0 * right / max(len(joined), 1)))
    line = "planted junctions: %d, joined by SVSolver: %d" % (len(truth), hit)
    if len(sys.argv) > 3:
        calls = []
        opener = gzip.open if sys.argv[3].endswith(".gz") else open
        with opener(sys.argv[3], "rt") as f:
            for l in f:
                if l.startswith("#"):
                    continue
                c = l.rstrip("\n").split("\t")
                info = dict(kv.split("=", 1) for kv in c[7].split(";") if "=" in kv)
                calls.append((c[0], int(c[1]), info.get("CHR2", c[0]), int(info.get("POS2", info.get("END", c[1])))))
        line += ", found by delly call: %d" % sum(any(joins(j, *r) for r in calls) for j in truth)
    print(line)
    sys.exit(0 if right >= 0.95 * len(joined) else 1)


if __name__ == "__main__":
    main()
