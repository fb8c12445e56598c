#!/usr/bin/env python3
"""Makes the small two-sample set that scripts/demo runs on.

    demo_sample.py OUT_DIR [KB] [DEPTH] [SEED]

OUT_DIR/ref.fa and OUT_DIR/truth1.vcf come from bench/make_hard_truth.py (a
repeat-rich genome of KB kb, default 300, and a phased diploid truth with
SNPs, indels up to 50 bases and repeat expansions). OUT_DIR/truth2.vcf is a
second sample over the same sites with its genotypes drawn again, so that the
two share some variants and not others. For each sample N, OUT_DIR/sN_1.fq and
sN_2.fq hold paired 150-base reads at DEPTH (default 30) from its two
haplotypes: fragments of 350 +- 50 bases, substitution errors at about 0.3 %
(1 % in the last 20 cycles, which carry lower qualities), and 4 % of the
pairs read again under another name as PCR duplicates.
Deterministic for a seed (default 7); pure Python, a second or two.
"""
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from fasta import read_fasta  # noqa: E402

out = sys.argv[1]
kb = float(sys.argv[2]) if len(sys.argv) > 2 else 300
depth = float(sys.argv[3]) if len(sys.argv) > 3 else 30
seed = int(sys.argv[4]) if len(sys.argv) > 4 else 7
READ_LEN, FRAG_MEAN, FRAG_SD, DUP_RATE = 150, 350, 50, 0.04
here = os.path.dirname(os.path.abspath(__file__))

os.makedirs(out, exist_ok=True)
subprocess.run([sys.executable, os.path.join(here, "..", "bench", "make_hard_truth.py"), out,
                str(kb / 1000), str(seed)], check=True)
os.replace(os.path.join(out, "truth.vcf"), os.path.join(out, "truth1.vcf"))
rng = random.Random(seed)

ref = read_fasta(os.path.join(out, "ref.fa"))

header, records = [], []
with open(os.path.join(out, "truth1.vcf")) as f:
    for line in f:
        (header if line.startswith("#") else records).append(line.rstrip("\n").split("\t"))

# The second sample: every site genotyped again, a quarter of them left out.
with open(os.path.join(out, "truth2.vcf"), "w") as f:
    for h in header:
        f.write("\t".join(h[:-1] + ["demo2"] if h[0] == "#CHROM" else h) + "\n")
    second = []
    for r in records:
        pick = ["1|2", "0|1", "2|0", "0|0"] if r[9] == "1|2" else ["0|1", "1|0", "1|1", "0|0"]
        gt = rng.choice(pick)
        if gt != "0|0":
            second.append(r[:9] + [gt])
            f.write("\t".join(second[-1]) + "\n")


def haplotypes(recs):
    """The two phased haplotype sequences of each contig (records never overlap)."""
    seqs = {}
    for contig, seq in ref.items():
        mine = [r for r in recs if r[0] == contig]
        for h in (0, 1):
            parts, p = [], 0
            for r in mine:
                allele = int(r[9].split("|")[h])
                if allele == 0:
                    continue
                pos = int(r[1]) - 1
                parts.append(seq[p:pos])
                parts.append(r[4].split(",")[allele - 1])
                p = pos + len(r[3])
            parts.append(seq[p:])
            seqs[(contig, h)] = "".join(parts)
    return seqs


COMPLEMENT = str.maketrans("ACGTN", "TGCAN")
GOOD, TAIL = "F" * (READ_LEN - 20), "<" * 20  # Q37, then Q27 in the last cycles
QUAL = GOOD + TAIL


def sequenced(bases):
    """The read of `bases` with substitution errors, as a list of characters."""
    s = list(bases)
    for lo, hi, rate in ((0, READ_LEN - 20, 0.003), (READ_LEN - 20, READ_LEN, 0.01)):
        i = lo + int(rng.expovariate(rate))
        while i < hi:
            s[i] = rng.choice([b for b in "ACGT" if b != s[i]])
            i += 1 + int(rng.expovariate(rate))
    return "".join(s)


def simulate(sample, recs):
    haps = haplotypes(recs)
    keys = sorted(haps)
    total = sum(len(s) for s in ref.values())
    pairs = int(depth * total / (2 * READ_LEN))
    dups = []
    with open(os.path.join(out, f"{sample}_1.fq"), "w") as f1, open(os.path.join(out, f"{sample}_2.fq"), "w") as f2:
        def write(name, a, b):
            f1.write(f"@{name}\n{a}\n+\n{QUAL}\n")
            f2.write(f"@{name}\n{b}\n+\n{QUAL}\n")

        for i in range(pairs):
            seq = haps[keys[rng.randrange(len(keys))]]
            length = max(READ_LEN + 20, int(rng.gauss(FRAG_MEAN, FRAG_SD)))
            start = rng.randrange(len(seq) - length)
            frag = seq[start:start + length]
            a, b = frag[:READ_LEN], frag[-READ_LEN:].translate(COMPLEMENT)[::-1]
            if rng.random() < 0.5:
                a, b = b, a
            name = f"{sample}_{i}"
            write(name, sequenced(a), sequenced(b))
            if rng.random() < DUP_RATE:
                dups.append((f"{sample}_dup{i}", a, b))
        # The duplicates come last, as a library's copies of a fragment would
        # come off the sequencer apart from their original.
        for name, a, b in dups:
            write(name, sequenced(a), sequenced(b))


simulate("s1", records)
simulate("s2", second)
