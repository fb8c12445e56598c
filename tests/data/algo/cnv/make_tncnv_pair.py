#!/usr/bin/python3
"""Makes a small tumor-normal pair for the het-site pileup and its oracle.

  make_tncnv_pair.py OUTDIR

writes ref.fa (+.fai), targets.bed, pair.bam (+.bai) with read groups of the
samples N (normal), T (tumor) and X (a third sample to be ignored), the
tangent-normal file tn.tsv (tumor columns T and T7) and segment files seg.tsv
(T) and seg_T7.tsv, the planted het SNPs with their expected tumor alternate
fractions (truth.tsv), and the
expected het pileup files expected_normal.het and expected_tumor.het, made
from `samtools mpileup -B -x -d 0 -q 30 -Q 20 --ff
UNMAP,SECONDARY,QCFAIL,DUP,SUPPLEMENTARY` per sample and scipy's two-sided
binomial test. Germline het SNPs lie in the targets about every 60 bases; the
tumor (T at purity 1.0, T7 at 0.7) has a balanced region, a one-haplotype
gain, a one-copy loss and a copy-neutral LOH (see tumor_copies). Reads come in overlapping proper pairs, with duplicates, QC failures,
low mapping qualities, low base qualities, soft clips, deletions and
insertions, N bases and lower-case letters.
"""
import os
import random
import subprocess
import sys

import pysam
from scipy.stats import binomtest

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(63)
contigs = [("chr1", 24000), ("chr2", 24000), ("chr3", 3000)]  # chr3 has no targets
ref = {name: [rng.choice("ACGT") for _ in range(n)] for name, n in contigs}
# A run of reference N inside a target: such positions are never kept.
for p in range(2050, 2060):
    ref["chr1"][p] = "N"
ref["chr1"][2100] = "a"  # lower case in the reference counts like upper case

targets = []
for name, n in contigs[:2]:
    start = 1000
    while start + 900 < n - 1000:
        length = rng.randint(300, 900)
        targets.append((name, start, start + length))
        start += length + rng.randint(200, 1500)

with open(f"{out}/ref.fa", "w") as f:
    for name, _ in contigs:
        seq = "".join(ref[name])
        f.write(f">{name}\n")
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")
subprocess.run(["samtools", "faidx", f"{out}/ref.fa"], check=True)
with open(f"{out}/targets.bed", "w") as f:
    for i, (c, s, e) in enumerate(targets):
        f.write(f"{c}\t{s}\t{e}\tt{i}\n")

# Haplotypes: het SNPs inside targets (and a few just outside).
haps = {name: [list(ref[name]), list(ref[name])] for name, _ in contigs}
for c, s, e in targets:
    for p in range(s - 20, e + 20, 60):
        p += rng.randint(0, 30)
        if ref[c][p].upper() not in "ACGT":
            continue
        alt = rng.choice([b for b in "ACGT" if b != ref[c][p].upper()])
        haps[c][rng.randint(0, 1)][p] = alt


# Planted tumor regions: the haplotypes a tumor cell carries there.
#   chr1 below 12000: balanced (0, 1); chr1 from 12000: one-haplotype gain
#   (0, 0, 1); chr2 below 12000: one-copy loss (0); chr2 from 12000:
#   copy-neutral LOH (0, 0).
def tumor_copies(c, p):
    if c == "chr1":
        return (0, 1) if p < 12000 else (0, 0, 1)
    return (0,) if p < 12000 else (0, 0)


def region_of(c, p):
    if c == "chr1":
        return "balanced" if p < 12000 else "gain"
    return "loss" if p < 12000 else "cnloh"


def tumor_haplotype(c, p, purity):
    """The haplotype of a tumor-sample read: from a normal cell (two
    copies) or a tumor cell, weighted by the copies each contributes."""
    copies = tumor_copies(c, p)
    if rng.random() < (1 - purity) * 2 / ((1 - purity) * 2 + purity * len(copies)):
        return rng.randint(0, 1)
    return rng.choice(copies)


def planted_alt_fraction(c, p, alt_hap, purity):
    copies = tumor_copies(c, p)
    alt = purity * sum(1 for h in copies if h == alt_hap) + (1 - purity) * 1
    return alt / (purity * len(copies) + (1 - purity) * 2)


header = {"HD": {"VN": "1.6", "SO": "coordinate"},
          "SQ": [{"SN": n, "LN": l} for n, l in contigs],
          "RG": [{"ID": "rgN", "SM": "N"}, {"ID": "rgT", "SM": "T"}, {"ID": "rgX", "SM": "X"},
                 {"ID": "rgT7", "SM": "T7"}]}
reads = []
qnum = 0


def make_read(c, hap, pos, length, rg, name, flag, mate_pos, tlen):
    seq = haps[c][hap]
    # A CIGAR with an occasional soft clip, deletion or insertion.
    kind = rng.random()
    if kind < 0.08:
        clip = rng.randint(3, 15)
        bases = [rng.choice("ACGT") for _ in range(clip)] + seq[pos:pos + length - clip]
        cigar = [(4, clip), (0, length - clip)]
    elif kind < 0.14:
        a = rng.randint(20, length - 30)
        d = rng.randint(1, 4)
        bases = seq[pos:pos + a] + seq[pos + a + d:pos + length + d]
        cigar = [(0, a), (2, d), (0, length - a)]
    elif kind < 0.20:
        a = rng.randint(20, length - 30)
        i = rng.randint(1, 4)
        bases = seq[pos:pos + a] + [rng.choice("ACGT") for _ in range(i)] + seq[pos + a:pos + length - i]
        cigar = [(0, a), (1, i), (0, length - a - i)]
    else:
        bases = seq[pos:pos + length]
        cigar = [(0, length)]
    bases = [b.upper() for b in bases]
    quals = [rng.randint(8, 40) for _ in bases]
    for k in range(len(bases)):
        r = rng.random()
        if r < 0.01:
            bases[k] = rng.choice("ACGT")  # sequencing error
        elif r < 0.013:
            bases[k] = "N"
        elif r < 0.016:
            bases[k] = bases[k].lower()
    a = pysam.AlignedSegment()
    a.query_name = name
    a.query_sequence = "".join(bases)
    a.flag = flag
    a.reference_id = [n for n, _ in contigs].index(c)
    a.reference_start = pos
    a.mapping_quality = rng.choice([60, 60, 60, 60, 30, 29, 10])
    a.cigartuples = cigar
    a.next_reference_id = a.reference_id
    a.next_reference_start = mate_pos
    a.template_length = tlen
    a.query_qualities = pysam.qualitystring_to_array("".join(chr(q + 33) for q in quals))
    a.set_tag("RG", rg)
    return a


# T is the tumor at purity 1.0, T7 at purity 0.7.
purity_of = {"T": 1.0, "T7": 0.7}
for sample, rg, depth in [("N", "rgN", 100), ("T", "rgT", 100), ("X", "rgX", 10), ("T7", "rgT7", 100)]:
    for c, s, e in targets:
        lo, hi = max(0, s - 150), e + 50
        npairs = (hi - lo) * depth // 200
        for _ in range(npairs):
            qnum += 1
            p1 = rng.randint(lo, hi)
            p2 = p1 + rng.randint(20, 90)  # mates overlap
            hap = tumor_haplotype(c, p1, purity_of[sample]) if sample in purity_of else rng.randint(0, 1)
            extra = 0
            r = rng.random()
            if r < 0.03:
                extra = 0x400
            elif r < 0.05:
                extra = 0x200
            elif r < 0.06:
                extra = 0x100
            name = f"q{qnum}"
            tlen = p2 + 100 - p1
            reads.append(make_read(c, hap, p1, 100, rg, name, 0x1 | 0x2 | 0x20 | 0x40 | extra, p2, tlen))
            reads.append(make_read(c, hap, p2, 100, rg, name, 0x1 | 0x2 | 0x10 | 0x80 | extra, p1, -tlen))

reads.sort(key=lambda a: (a.reference_id, a.reference_start))
unsorted = f"{out}/pair.unsorted.bam"
with pysam.AlignmentFile(unsorted, "wb", header=header) as f:
    for a in reads:
        f.write(a)
subprocess.run(["samtools", "sort", "-o", f"{out}/pair.bam", unsorted], check=True)
os.remove(unsorted)
subprocess.run(["samtools", "index", f"{out}/pair.bam"], check=True)

# Tangent-normal values and one segment per contig for the tumor.
with open(f"{out}/tn.tsv", "w") as f:
    f.write("contig\tstart\tstop\tname\tT\tT7\n")
    for i, (c, s, e) in enumerate(targets):
        f.write(f"{c}\t{s + 1}\t{e}\tt{i}\t{1.0 + 0.01 * (i % 7):.6f}\t1.000000\n")
for sample, name in (("T", "seg.tsv"), ("T7", "seg_T7.tsv")):
    with open(f"{out}/{name}", "w") as f:
        f.write("Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n")
        for c, _ in contigs[:2]:
            mine = [t for t in targets if t[0] == c]
            f.write(f"{sample}\t{c}\t{mine[0][1] + 1}\t{mine[-1][2]}\t{len(mine)}\t0.000000\t0\n")

# The truth: every planted het SNP inside a target, 1-based, with its region
# and its planted tumor alternate fraction at each purity.
with open(f"{out}/truth.tsv", "w") as f:
    f.write("contig\tposition\tregion\tT\tT7\n")
    for c, s, e in targets:
        for p in range(s, e):
            h0, h1 = haps[c][0][p].upper(), haps[c][1][p].upper()
            if h0 == h1:
                continue
            alt_hap = 0 if h0 != ref[c][p].upper() else 1
            f.write(f"{c}\t{p + 1}\t{region_of(c, p)}\t{planted_alt_fraction(c, p, alt_hap, 1.0)!r}\t"
                    f"{planted_alt_fraction(c, p, alt_hap, 0.7)!r}\n")


# The oracle: per sample A, C, G, T and N counts from samtools mpileup.
def pileup(sample):
    cmd = ["samtools", "mpileup", "-B", "-x", "-d", "0", "-q", "30", "-Q", "20", "--ff",
           "UNMAP,SECONDARY,QCFAIL,DUP,SUPPLEMENTARY", "-l", f"{out}/targets.bed", "-f", f"{out}/ref.fa",
           "-G", f"{out}/rg_{sample}.txt", f"{out}/pair.bam"]
    # -G excludes the listed read groups: list every other one.
    with open(f"{out}/rg_{sample}.txt", "w") as f:
        for other in ("N", "T", "X", "T7"):
            if other != sample:
                f.write(f"rg{other}\n")
    text = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    counts = {}
    for line in text.splitlines():
        c, pos, refbase, depth, bases = line.split("\t")[:5]
        n = {"A": 0, "C": 0, "G": 0, "T": 0, "N": 0}
        i = 0
        while i < len(bases):
            b = bases[i]
            if b == "^":
                i += 2
                continue
            if b in "+-":
                j = i + 1
                while bases[j].isdigit():
                    j += 1
                i = j + int(bases[i + 1:j])
                continue
            if b in ".,":
                b = refbase.upper()
            b = b.upper()
            if b in "ACGT":
                n[b] += 1
            elif b not in "*$#><":
                n["N"] += 1
            i += 1
        counts[(c, int(pos))] = (refbase.upper(), n)
    return counts


normal, tumor = pileup("N"), pileup("T")
order = {name: i for i, (name, _) in enumerate(contigs)}
with open(f"{out}/expected_normal.het", "w") as fn, open(f"{out}/expected_tumor.het", "w") as ft:
    fn.write("CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n")
    for key in sorted(normal, key=lambda k: (order[k[0]], k[1])):
        refbase, n = normal[key]
        if refbase not in "ACGT":
            continue
        d = n["A"] + n["C"] + n["G"] + n["T"]
        if d + n["N"] < 15:
            continue
        m = max(n["A"], n["C"], n["G"], n["T"])
        if m == 0 or m == d:
            continue
        # Two-sided at 1:1; kept when strictly above the threshold.
        if binomtest(d - m, d, 0.5).pvalue <= 0.05:
            continue
        fn.write(f"{key[0]}\t{key[1]}\t{n[refbase]}\t{d - n[refbase]}\n")
        if key in tumor:
            tb, t = tumor[key]
            td = t["A"] + t["C"] + t["G"] + t["T"]
            if td + t["N"] >= 15 and (t[refbase] != 0 or td - t[refbase] != 0):
                ft.write(f"{key[0]}\t{key[1]}\t{t[refbase]}\t{td - t[refbase]}\n")
