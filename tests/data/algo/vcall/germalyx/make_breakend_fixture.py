#!/usr/bin/env python3
"""Writes the Germalyx breakend fixture into the directory given as argument.

ref.fa (+ .fai): c1 (3000 bases) and c2 (2000 bases), random.
S1.bam (+ .bai): one diploid sample, 2x100 pairs of 300-base fragments,
  about 40x over each haplotype pair:
  haplotype A: c1 with a het SNP at 0-based 700, a hom SNP at 1200, a het
     3-base insertion after 1000 and a het SNP at 1500, where haplotype B's
     c1 side ends (its next base, c2's at 600, equals c1's at 1500);
  haplotype B: c1[0:1500] (with the hom SNP) joined to c2[600:2000], a
     translocation. Reads across the junction are aligned where most of their
     bases are: on c1 with their c2 part soft-clipped at the end (a breakend
     after c1:1499), or on c2 with their c1 part soft-clipped at the start (a
     breakend before c2:600). Pairs across it have their mates on the other
     contig.
  c2 at its own depth from both of its copies; it has a run of 12 A at
     0-based 1200, which 40 % of the forward reads across it read as 13 A
     (aligned without the insertion, so every base after the run is shifted).
  24 pairs of an 80-base fragment at c1:2400 (0-based) whose reads run 20
     bases into the adaptor, soft-clipped: read 1 as 80M20S, read 2 as 20S80M.
Alignments come from the simulation itself; no aligner is needed.
Deterministic: same output for the same script.

Further samples for joint genotyping, written beside S1 (same ref.fa):
  make_breakend_fixture.py DIR --sample NAME [--seed N] [--no_adaptor]
        [--no_translocation]
NAME.bam holds reads drawn with their own seed N (same genome and variants),
without the adaptor read-through pairs with --no_adaptor, and with haplotype
B equal to haplotype A (no translocation) with --no_translocation.
"""
import argparse
import os
import random
import subprocess

parser = argparse.ArgumentParser()
parser.add_argument("out")
parser.add_argument("--sample", default="S1")
parser.add_argument("--seed", type=int)
parser.add_argument("--no_adaptor", action="store_true")
parser.add_argument("--no_translocation", action="store_true")
args = parser.parse_args()
out = args.out
os.makedirs(out, exist_ok=True)
rng = random.Random(33)
L, FRAG = 100, 300


def random_seq(n):
    return "".join(rng.choice("ACGT") for _ in range(n))


ref = {"c1": random_seq(3000), "c2": random_seq(2000)}
# A run of 12 A at c2:1200 (0-based), which forward reads misread (below).
RUN = (1200, 1212)
ref["c2"] = ref["c2"][:RUN[0] - 1] + "C" + "A" * 12 + "C" + ref["c2"][RUN[1] + 1:]
slip = random.Random(7)


def other(b):
    return rng.choice([c for c in "ACGT" if c != b])


snp_het = (700, other(ref["c1"][700]))
snp_hom = (1200, other(ref["c1"][1200]))
insertion = (1000, "TTG")  # after 0-based 1000
snp_junction = (1500, other(ref["c1"][1500]))


def haplotype(contig, start, end, snps=(), ins=None):
    """Bases and, per base, (contig, ref position or -1 for inserted)."""
    seq, where = [], []
    for p in range(start, end):
        b = ref[contig][p]
        for sp, alt in snps:
            if sp == p:
                b = alt
        seq.append(b)
        where.append((contig, p))
        if ins is not None and ins[0] == p:
            for c in ins[1]:
                seq.append(c)
                where.append((contig, -1))
    return seq, where


a_seq, a_where = haplotype("c1", 0, 3000, [snp_het, snp_hom, snp_junction], insertion)
b1, w1 = haplotype("c1", 0, 1500, [snp_hom])
snp_c2 = (1225, other(ref["c2"][1225]))
b2, w2 = haplotype("c2", 600, 2000, [snp_c2])
b_seq, b_where = b1 + b2, w1 + w2
c2_seq, c2_where = haplotype("c2", 0, 2000)
if args.no_translocation:
    b_seq, b_where = a_seq, a_where
if args.seed is not None:
    rng.seed(args.seed)
    slip.seed(args.seed)


def place(seq, where, s):
    """Contig, 0-based position and CIGAR of the read hap[s:s+L]: aligned on
    the contig holding most of its bases, the rest soft-clipped."""
    w = where[s:s + L]
    counts = {}
    for c, _ in w:
        counts[c] = counts.get(c, 0) + 1
    contig = max(sorted(counts), key=lambda c: counts[c])
    idx = [i for i, (c, _) in enumerate(w) if c == contig]
    first, last = idx[0], idx[-1]
    ops = []

    def op(n, ch):
        if n <= 0:
            return
        if ops and ops[-1][1] == ch:
            ops[-1][0] += n
        else:
            ops.append([n, ch])

    op(first, "S")
    prev = None
    pos = None
    for i in range(first, last + 1):
        p = w[i][1]
        if p < 0:
            op(1, "I")
            continue
        if pos is None:
            pos = p
        elif p > prev + 1:
            op(p - prev - 1, "D")
        op(1, "M")
        prev = p
    op(L - 1 - last, "S")
    return contig, pos, "".join("%d%s" % (n, c) for n, c in ops)


def revcomp(s):
    return s[::-1].translate(str.maketrans("ACGT", "TGCA"))


records = []
count = [0]


def fragments(seq, where, depth, lo, hi):
    n = int(depth * (hi - lo) / (2 * L))
    for _ in range(n):
        s = rng.randrange(lo, hi - FRAG)
        count[0] += 1
        name = "f%05d" % count[0]
        reads = []
        for k, rs in enumerate((s, s + FRAG - L)):
            bases = list(seq[rs:rs + L])
            quals = [rng.choice([25, 30, 35, 37]) for _ in bases]
            for i in range(L):
                if rng.random() < 0.004:
                    bases[i] = other(bases[i])
            contig, pos, cigar = place(seq, where, rs)
            if contig == "c2" and k == 0 and cigar == "%dM" % L and pos + 10 <= RUN[0] and \
                    pos + L >= RUN[1] + 30 and slip.random() < 0.4:
                # Slippage in the run: one A too many, the rest shifted by one.
                cut = RUN[1] - pos
                bases = bases[:cut] + ["A"] + bases[cut:L - 1]
            reads.append([contig, pos, cigar, "".join(bases), quals, k == 1])
        for k, (contig, pos, cigar, bases, quals, rev) in enumerate(reads):
            mate = reads[1 - k]
            flag = 1 | (64 if k == 0 else 128) | (16 if rev else 0) | (32 if mate[5] else 0)
            same = mate[0] == contig
            if same:
                flag |= 2
            tlen = 0
            if same:
                tlen = (mate[1] + L - pos) if k == 0 else -(pos + L - reads[0][1])
            qtext = "".join(chr(q + 33) for q in quals)
            records.append((contig, pos, "\t".join(map(str, [
                name, flag, contig, pos + 1, 60, cigar, "=" if same else mate[0], mate[1] + 1, tlen, bases, qtext,
                "RG:Z:" + args.sample]))))


fragments(a_seq, a_where, 20, 0, len(a_seq))
ADAPTOR1 = "AGATCGGAAGAGCACACGTC"
ADAPTOR2 = "AGATCGGAAGAGCGTCGTGT"
frag = ref["c1"][2400:2480]
for i in range(0 if args.no_adaptor else 24):
    name = "a%02d" % i
    quals = "".join(chr(rng.choice([25, 30, 35, 37]) + 33) for _ in range(L))
    records.append(("c1", 2400, "\t".join(map(str, [
        name, 99, "c1", 2401, 60, "80M20S", "=", 2401, 80, frag + ADAPTOR1, quals, "RG:Z:" + args.sample]))))
    records.append(("c1", 2400, "\t".join(map(str, [
        name, 147, "c1", 2401, 60, "20S80M", "=", 2401, -80, revcomp(ADAPTOR2) + frag, quals, "RG:Z:" + args.sample]))))
fragments(b_seq, b_where, 20, 0, len(b_seq))
fragments(c2_seq, c2_where, 40, 0, len(c2_seq))

with open(os.path.join(out, "ref.fa"), "w") as f:
    for name in ("c1", "c2"):
        f.write(">%s\n" % name)
        for i in range(0, len(ref[name]), 60):
            f.write(ref[name][i:i + 60] + "\n")
subprocess.check_call(["samtools", "faidx", os.path.join(out, "ref.fa")])

order = {"c1": 0, "c2": 1}
records.sort(key=lambda r: (order[r[0]], r[1]))
sam = os.path.join(out, args.sample + ".sam")
with open(sam, "w") as f:
    f.write("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:3000\n@SQ\tSN:c2\tLN:2000\n")
    f.write("@RG\tID:%s\tSM:%s\tPL:ILLUMINA\n" % (args.sample, args.sample))
    for r in records:
        f.write(r[2] + "\n")
subprocess.check_call(["samtools", "view", "-b", "-o", os.path.join(out, args.sample + ".bam"), sam])
subprocess.check_call(["samtools", "index", os.path.join(out, args.sample + ".bam")])
os.remove(sam)
