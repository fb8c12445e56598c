#!/usr/bin/env python3
"""Scores TNsv data lines against the planted SVs of bench/make_sv_sim.sh.

    sv_evidence_truth.py SV_VCF DATA_VCF_GZ found|absent [LABEL]

found: per SV kind, how many planted breakpoints have a data line within 5
bases whose type letter faces the junction ('R' at the left end of a
deletion, 'L' at its right end; both at an insertion; 'L' at the start and
'R' at the end of a duplication; 'R' at the start and 'L' at the end of an
inversion; any letter at a translocation's breakpoints, where the reciprocal
exchange puts both) and rct at least 2; exits 1 below 95 %.
absent: how many planted breakpoints have any data line within 5 bases (the
germline control, whose normal holds every junction); exits 1 unless none.
"""
import collections
import gzip
import sys

WINDOW = 5


def planted(path):
    out = []
    for line in open(path):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        info = dict(kv.split("=", 1) for kv in f[7].split(";") if "=" in kv)
        kind, chrom, pos, end = info["SVTYPE"], f[0], int(f[1]), int(info.get("END", f[1]))
        if kind == "DEL":
            out += [(kind, chrom, pos, "R"), (kind, chrom, end, "L")]
        elif kind == "INS":
            out += [(kind, chrom, pos, "R"), (kind, chrom, pos, "L")]
        elif kind == "DUP":
            out += [(kind, chrom, pos, "L"), (kind, chrom, end, "R")]
        elif kind == "INV":
            out += [(kind, chrom, pos, "R"), (kind, chrom, end, "L")]
        elif kind == "TRA":
            out += [(kind, chrom, pos, None), (kind, info["CHR2"], end, None)]
    return out


def data_lines(path):
    by_contig = collections.defaultdict(list)
    with gzip.open(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            c = line.rstrip("\n").split("\t")
            info = dict(kv.split("=", 1) for kv in c[7].split(";"))
            by_contig[c[0]].append((int(c[1]), info["type"], int(info["rct"])))
    return by_contig


def main():
    sv_vcf, data, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    label = sys.argv[4] if len(sys.argv) > 4 else data
    lines = data_lines(data)
    total, hits = collections.Counter(), collections.Counter()
    for kind, chrom, pos, side in planted(sv_vcf):
        near = [l for l in lines[chrom] if abs(l[0] - pos) <= WINDOW]
        if mode == "found":
            ok = any((side is None or t == side) and rct >= 2 for _, t, rct in near)
        else:
            ok = bool(near)
        total[kind] += 1
        hits[kind] += ok
    what = "with evidence facing the junction" if mode == "found" else "with any data line (germline control)"
    for kind in sorted(total):
        print("%s %s: %d of %d breakpoints %s" % (label, kind, hits[kind], total[kind], what))
    n, h = sum(total.values()), sum(hits.values())
    print("%s all: %d of %d (%.1f %%)" % (label, h, n, 100.0 * h / max(n, 1)))
    if mode == "found":
        sys.exit(0 if h >= 0.95 * n else 1)
    sys.exit(0 if h == 0 else 1)


if __name__ == "__main__":
    main()
