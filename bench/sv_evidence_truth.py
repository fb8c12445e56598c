#!/usr/bin/env python3
"""Scores TNsv data lines against the planted SVs of bench/make_sv_sim.sh.

    sv_evidence_truth.py SV_VCF DATA_VCF_GZ found|absent [LABEL] [BAM]

found: per SV kind, how many planted breakpoints have a data line within 5
bases whose type letter faces the junction ('R' at the left end of a
deletion, 'L' at its right end; both at an insertion; 'L' at the start and
'R' at the end of a duplication; 'R' at the start and 'L' at the end of an
inversion; any letter at a translocation's breakpoints, where the reciprocal
exchange puts both) and rct at least 2; exits 1 below 95 %.
absent: how many planted breakpoints have any data line within 5 bases (the
germline control, whose normal holds the junctions); exits 1 unless none.
With the control normal BAM, a line whose junction (the 10 clipped and the 10 reference
bases next to its breakpoint) no read of that BAM within 500 bases holds is
listed apart and not counted: a normal that lacks the junction cannot reject
it (a sampling gap of the simulated control, not a fault of the scan).
"""
import collections
import gzip
import sys

WINDOW = 5
JUNCTION = 10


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
            by_contig[c[0]].append((int(c[1]), info["type"], int(info["rct"]), info["ref"], info["alt"]))
    return by_contig


def normal_holds(bam, chrom, line):
    """Whether a read of `bam` near the line holds the junction it describes."""
    pos, side, _, ref, alt = line
    junction = alt[-JUNCTION:] + ref[:JUNCTION] if side == "L" else ref[-JUNCTION:] + alt[:JUNCTION]
    for r in bam.fetch(chrom, max(0, pos - 500), pos + 500):
        if r.query_sequence and junction in r.query_sequence:
            return True
    return False


def clipped_twice(bam, chrom, pos, side):
    """Whether two tumor reads clipped at one position near pos face the junction."""
    at = collections.defaultdict(list)
    for r in bam.fetch(chrom, max(0, pos - 200), pos + 200):
        if r.is_unmapped or r.mapping_quality == 255:
            continue
        c, n = r.cigartuples, r.query_length
        if c[0][0] == 4 and abs(r.reference_start + 1 - pos) <= WINDOW and 1.5 * (n - c[0][1]) > c[0][1]:
            at["L", r.reference_start].append(c[0][1])
        if c[-1][0] == 4 and abs(r.reference_end + 1 - pos) <= WINDOW and 1.5 * (n - c[-1][1]) > c[-1][1]:
            at["R", r.reference_end].append(c[-1][1])
    return any(len(v) >= 2 and max(v) >= 10 and side in (None, k[0]) for k, v in at.items())


def main():
    sv_vcf, data, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    label = sys.argv[4] if len(sys.argv) > 4 else data
    bam = None
    if len(sys.argv) > 5:
        import pysam
        bam = pysam.AlignmentFile(sys.argv[5])
    lines = data_lines(data)
    total, hits, ceiling = collections.Counter(), collections.Counter(), collections.Counter()
    for kind, chrom, pos, side in planted(sv_vcf):
        near = [l for l in lines[chrom] if abs(l[0] - pos) <= WINDOW]
        if mode == "found":
            ok = any((side is None or l[1] == side) and l[2] >= 2 for l in near)
            if bam:
                ceiling[kind] += clipped_twice(bam, chrom, pos, side)
        else:
            if bam:
                for l in near:
                    if not normal_holds(bam, chrom, l):
                        print("%s %s %s:%d: line at %d (%s, rct %d) whose junction no normal read holds" % (
                            label, kind, chrom, pos, l[0], l[1], l[2]))
                near = [l for l in near if normal_holds(bam, chrom, l)]
            ok = bool(near)
        total[kind] += 1
        hits[kind] += ok
    what = "with evidence facing the junction" if mode == "found" else "with any data line (germline control)"
    cap = " (%d clipped twice)" if bam and mode == "found" else ""
    for kind in sorted(total):
        print("%s %s: %d of %d breakpoints %s%s" % (label, kind, hits[kind], total[kind], what,
                                                  cap and cap % ceiling[kind]))
    n, h = sum(total.values()), sum(hits.values())
    print("%s all: %d of %d (%.1f %%)" % (label, h, n, 100.0 * h / max(n, 1)))
    if cap:
        c = sum(ceiling.values())
        print("%s ceiling of the clip rules: %d of %d breakpoints clipped twice facing the junction (%.1f %%)" % (
            label, c, n, 100.0 * c / max(n, 1)))
    if mode == "found":
        sys.exit(0 if h >= 0.95 * n else 1)
    sys.exit(0 if h == 0 else 1)


if __name__ == "__main__":
    main()
