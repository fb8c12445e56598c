#!/usr/bin/env python3
"""Writes the cohort fixture of the joint genotyper into the directory given
as argument: reads of several samples for the Haplotyper, whose gVCFs then
go to DARAreded.

ref.fa (+ .fai, bwa index): contigs c1 (5000 bases) and c2 (2000 bases),
   random.
S1.bam .. S4.bam (+ .bai): one diploid sample each (read group and sample
   SM = the name), 2x100 read pairs of 200-400 base fragments at 24x, 22x,
   18x and 10x, with 0.3% sequencing errors and a few low-quality bases
   that are more often wrong, aligned by bwa mem and sorted by samtools.
truth.vcf: the planted variants with every sample's genotype (0/0, 0/1,
   1/1): SNPs, deletions and insertions of 1 to 5 bases, at least 40 bases
   apart, each carried by one sample or by several; and near c1:1000 a
   homozygous 4-base deletion of S1 with a SNP of S3 at its start and one of S2
   inside it. Indels sit where they cannot be shifted left, so the truth
   holds their left-aligned form.
Deterministic: same output for the same script (bwa mem on one thread).
"""
import os
import random
import subprocess
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(32033)
L = 100
CONTIGS = [("c1", 5000), ("c2", 2000)]
SAMPLES = ["S1", "S2", "S3", "S4"]
DEPTH = [24, 22, 18, 10]
ref = {name: "".join(rng.choice("ACGT") for _ in range(n)) for name, n in CONTIGS}

# contig -> sorted [(pos0, ref, alt, [genotype per sample])]
truth = {}


def overlapping(name, near):
    """Variants of different samples that overlap near a position: a
    deletion of S1, a SNP of S3 at its start and a SNP of S2 inside it."""
    seq = ref[name]
    pos = next(p for p in range(near, near + 100) if seq[p] != seq[p + 4])
    other = lambda b: next(c for c in "ACGT" if c != b)
    return [(pos, seq[pos:pos + 5], seq[pos], [(1, 1), (0, 0), (0, 0), (0, 0)]),
            (pos, seq[pos], other(seq[pos]), [(0, 0), (0, 0), (1, 0), (0, 0)]),
            (pos + 2, seq[pos + 2], other(seq[pos + 2]), [(0, 0), (0, 1), (0, 0), (0, 0)])]


for name, n in CONTIGS:
    seq = ref[name]
    sites = overlapping(name, 1000) if name == "c1" else []
    while len(sites) < n // 200 + (2 if name == "c1" else 0):
        pos = rng.randrange(150, n - 150)
        if any(abs(pos - s[0]) < 40 for s in sites):
            continue
        kind = rng.random()
        if kind < 0.6:
            r, a = seq[pos], rng.choice([b for b in "ACGT" if b != seq[pos]])
        elif kind < 0.8:
            d = rng.randint(1, 5)
            if seq[pos] == seq[pos + d]:
                continue  # it could shift left
            r, a = seq[pos:pos + d + 1], seq[pos]
        else:
            ins = "".join(rng.choice("ACGT") for _ in range(rng.randint(1, 5)))
            if ins[-1] == seq[pos]:
                continue
            r, a = seq[pos], seq[pos] + ins
        # Shared sites have two to four carriers, private ones one.
        carriers = rng.sample(range(len(SAMPLES)), rng.choice([1, 1, 2, 3, 4]))
        gts = [(0, 0)] * len(SAMPLES)
        for c in carriers:
            gts[c] = (1, 1) if rng.random() < 0.25 else rng.choice([(0, 1), (1, 0)])
        sites.append((pos, r, a, gts))
    truth[name] = sorted(sites)


def haplotype(name, sample, h):
    """The bases of one haplotype of a sample on a contig."""
    seq, out_seq, i = ref[name], [], 0
    for pos, r, a, gts in truth[name]:
        if gts[sample][h] == 1:
            out_seq.append(seq[i:pos] + a)
            i = pos + len(r)
    out_seq.append(seq[i:])
    return "".join(out_seq)


COMPLEMENT = str.maketrans("ACGT", "TGCA")


def sequenced(bases):
    q = [rng.randint(5, 12) if rng.random() < 0.03 else rng.randint(25, 40) for _ in bases]
    s = list(bases)
    for i in range(len(s)):
        if rng.random() < (0.3 if q[i] < 13 else 0.003):
            s[i] = rng.choice([b for b in "ACGT" if b != s[i]])
    return "".join(s), "".join(chr(33 + x) for x in q)


with open(os.path.join(out, "ref.fa"), "w") as f:
    for name, seq in ref.items():
        f.write(f">{name}\n")
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")
fa = os.path.join(out, "ref.fa")
subprocess.run(["samtools", "faidx", fa], check=True)
subprocess.run(["bwa", "index", fa], check=True, stderr=subprocess.DEVNULL)

for k, sample in enumerate(SAMPLES):
    fq = [os.path.join(out, f"{sample}_{m}.fq") for m in (1, 2)]
    with open(fq[0], "w") as f1, open(fq[1], "w") as f2:
        pair = 0
        for name, n in CONTIGS:
            haps = [haplotype(name, k, 0), haplotype(name, k, 1)]
            for _ in range(n * DEPTH[k] // (2 * L)):
                hap = haps[rng.randrange(2)]
                frag = rng.randint(200, 400)
                start = rng.randrange(0, len(hap) - frag)
                s1, q1 = sequenced(hap[start:start + L])
                s2, q2 = sequenced(hap[start + frag - L:start + frag].translate(COMPLEMENT)[::-1])
                pair += 1
                f1.write(f"@{sample}_{pair}\n{s1}\n+\n{q1}\n")
                f2.write(f"@{sample}_{pair}\n{s2}\n+\n{q2}\n")
    sam = subprocess.run(["bwa", "mem", "-t", "1", "-R", f"@RG\\tID:{sample}\\tSM:{sample}", fa] + fq,
                         check=True, capture_output=True).stdout
    bam = os.path.join(out, f"{sample}.bam")
    subprocess.run(["samtools", "sort", "--no-PG", "-o", bam, "-"], input=sam, check=True)
    subprocess.run(["samtools", "index", bam], check=True)
    for path in fq:
        os.remove(path)

with open(os.path.join(out, "truth.vcf"), "w") as f:
    f.write("##fileformat=VCFv4.2\n")
    for name, n in CONTIGS:
        f.write(f"##contig=<ID={name},length={n}>\n")
    f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + "\t".join(SAMPLES) + "\n")
    for name, _ in CONTIGS:
        for pos, r, a, gts in truth[name]:
            cols = "\t".join(f"{min(g)}/{max(g)}" for g in gts)
            f.write(f"{name}\t{pos + 1}\t.\t{r}\t{a}\t.\tPASS\t.\tGT\t{cols}\n")
