#!/usr/bin/env python3
"""Writes the joint-genotyping fixture into the directory given as argument.

ref.fa (+ .fai): contigs j1 (12000 bases) and j2 (4000 bases), random.
S1.bam .. S4.bam (+ .bai): one diploid sample each (read group = sample),
   100-base single reads on both strands at about 16x, with 0.5% sequencing
   errors and base qualities 15 to 40.
truth.vcf: the planted SNPs with every sample's genotype (unphased). Each
   site carries one ALT base, some a second one; a site is non-reference in
   one sample or in several, and at low depth some carriers are weakly
   supported, which joint calling should recover.
Alignments come from the simulation, so no aligner is needed. Deterministic:
same output for the same script.
"""
import os
import random
import subprocess
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(32032)
L = 100
DEPTH = 16
contigs = [("j1", 12000), ("j2", 4000)]
samples = ["S1", "S2", "S3", "S4"]
ref = {name: "".join(rng.choice("ACGT") for _ in range(n)) for name, n in contigs}

# contig -> sorted list of (pos, alts, [genotype per sample as allele indexes])
sites = {}
for name, n in contigs:
    chosen = []
    count = n // 170
    while len(chosen) < count:
        pos = rng.randrange(60, n - 60)
        if all(abs(pos - q) > 6 for q in chosen):
            chosen.append(pos)
    rows = []
    for pos in sorted(chosen):
        alts = rng.sample([b for b in "ACGT" if b != ref[name][pos]], 2)
        shared = rng.random() < 0.5
        gts = []
        for _ in samples:
            k = rng.random()
            carrier = k < (0.6 if shared else 0.25)
            if not carrier:
                gts.append((0, 0))
            elif rng.random() < 0.25:
                gts.append((1, 1))
            elif rng.random() < 0.12:
                gts.append((1, 2))
            else:
                gts.append((0, 1))
        if all(g == (0, 0) for g in gts):
            gts[rng.randrange(len(samples))] = (0, 1)
        used = sorted({a for g in gts for a in g if a > 0})
        # Renumber so that the ALTs written are those used, in order.
        keep = [alts[a - 1] for a in used]
        remap = {0: 0}
        for i, a in enumerate(used):
            remap[a] = i + 1
        rows.append((pos, keep, [tuple(remap[a] for a in g) for g in gts]))
    sites[name] = rows


def haplotype(name, si, h):
    seq = list(ref[name])
    for pos, alts, gts in sites[name]:
        a = gts[si][h]
        if a > 0:
            seq[pos] = alts[a - 1]
    return "".join(seq)


def revcomp_flag():
    return 16 if rng.random() < 0.5 else 0


with open(os.path.join(out, "ref.fa"), "w") as f:
    for name, n in contigs:
        f.write(">%s\n" % name)
        for i in range(0, n, 60):
            f.write(ref[name][i:i + 60] + "\n")
subprocess.run(["samtools", "faidx", os.path.join(out, "ref.fa")], check=True)

for si, sm in enumerate(samples):
    lines = ["@HD\tVN:1.6\tSO:coordinate"]
    lines += ["@SQ\tSN:%s\tLN:%d" % (name, n) for name, n in contigs]
    lines.append("@RG\tID:%s\tSM:%s" % (sm, sm))
    recs = []
    for name, n in contigs:
        haps = [haplotype(name, si, 0), haplotype(name, si, 1)]
        for r in range(n * DEPTH // L):
            start = rng.randrange(0, n - L + 1)
            seq = list(haps[rng.randrange(2)][start:start + L])
            quals = [rng.randint(15, 40) for _ in range(L)]
            for i in range(L):
                if rng.random() < 0.005:
                    seq[i] = rng.choice([b for b in "ACGT" if b != seq[i]])
            qtext = "".join(chr(33 + q) for q in quals)
            recs.append((name, start, "%s_%s_%d" % (sm, name, r), revcomp_flag(), "".join(seq), qtext))
    order = {name: i for i, (name, _) in enumerate(contigs)}
    recs.sort(key=lambda x: (order[x[0]], x[1], x[2]))
    for name, start, qname, flag, seq, qtext in recs:
        lines.append("%s\t%d\t%s\t%d\t60\t%dM\t*\t0\t0\t%s\t%s\tRG:Z:%s" %
                     (qname, flag, name, start + 1, L, seq, qtext, sm))
    sam = os.path.join(out, sm + ".sam")
    with open(sam, "w") as f:
        f.write("\n".join(lines) + "\n")
    bam = os.path.join(out, sm + ".bam")
    subprocess.run(["samtools", "view", "-b", "-o", bam, sam], check=True)
    subprocess.run(["samtools", "index", bam], check=True)
    os.remove(sam)

with open(os.path.join(out, "truth.vcf"), "w") as f:
    f.write("##fileformat=VCFv4.2\n")
    for name, n in contigs:
        f.write("##contig=<ID=%s,length=%d>\n" % (name, n))
    f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + "\t".join(samples) + "\n")
    for name, _ in contigs:
        for pos, alts, gts in sites[name]:
            f.write("%s\t%d\t.\t%s\t%s\t.\t.\t.\tGT\t%s\n" %
                    (name, pos + 1, ref[name][pos], ",".join(alts),
                     "\t".join("%d/%d" % g for g in gts)))
