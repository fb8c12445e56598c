#!/usr/bin/env python3
"""Writes the germline workflow's fixture into the directory given as
argument: two samples' reads over a small genome, for the workflow's shard
jobs and the whole run they are compared with.

ref.fa (+ .fai, bwa index): the 60 kb genome of scripts/demo_sample.py (its
   SNPs, indels up to 50 bases and repeat expansions) cut in two contigs, g1
   (36 kb) and g2 (24 kb), so that pairs across the cut have their mates on
   another contig.
s1.bam, s2.bam (+ .bai): 12x paired 150-base reads of each sample with its
   PCR duplicates, read group and sample wf1 and wf2 (libraries lib1, lib2),
   aligned by bwa mem and sorted by samtools; besides, 40 pairs of random
   bases (unmapped, placed on no contig), 20 pairs whose second read is
   random (unmapped, placed beside its mate), and three copies of each of
   three fragments across g1:20000, the contig cut and g2:4000 (where the
   workflow test's three shards meet) and of three pairs whose mates lie on
   the two contigs in the first and the last of those shards (g1 near 5 kb,
   g2 near 14 kb), each copy with low qualities in another read, so that
   which copy is kept depends on both mates' scores.
dbsnp.vcf.gz (+ .tbi): the first sample's planted variants on the two
   contigs, the known sites of QualCal and the callers.
Deterministic: same output for the same script (bwa mem on one thread).
"""
import os
import random
import shutil
import subprocess
import sys

out = os.path.abspath(sys.argv[1])
here = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(here, "..", "..", "..")
sys.path.insert(0, os.path.join(root, "bench"))
from fasta import read_fasta  # noqa: E402

CUT = 36000
sim = os.path.join(out, "sim")
os.makedirs(out, exist_ok=True)
subprocess.run([sys.executable, os.path.join(root, "scripts", "demo_sample.py"), sim, "60", "12", "11"],
               check=True, stdout=subprocess.DEVNULL)
genome = read_fasta(os.path.join(sim, "ref.fa"))["h1"]
contigs = [("g1", genome[:CUT]), ("g2", genome[CUT:])]
with open(os.path.join(out, "ref.fa"), "w") as f:
    for name, seq in contigs:
        f.write(f">{name}\n")
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")
subprocess.run(["samtools", "faidx", "ref.fa"], cwd=out, check=True)
subprocess.run(["bwa", "index", "ref.fa"], cwd=out, check=True, stderr=subprocess.DEVNULL)

# The known sites: the first sample's variants placed on the cut genome (one
# that would straddle the cut is left out).
with open(os.path.join(sim, "truth1.vcf")) as f, open(os.path.join(out, "dbsnp.vcf"), "w") as known:
    for line in f:
        if line.startswith("##contig"):
            continue
        if line.startswith("#CHROM"):
            for name, seq in contigs:
                known.write(f"##contig=<ID={name},length={len(seq)}>\n")
            known.write("\t".join(line.split("\t")[:8]) + "\n")
            continue
        if line.startswith("#"):
            known.write(line)
            continue
        r = line.rstrip("\n").split("\t")[:8]
        pos = int(r[1])
        if pos <= CUT < pos + len(r[3]) - 1:
            continue
        r[0], r[1] = ("g1", str(pos)) if pos <= CUT else ("g2", str(pos - CUT))
        known.write("\t".join(r) + "\n")
subprocess.run(["bgzip", "-f", "dbsnp.vcf"], cwd=out, check=True)
subprocess.run(["tabix", "-f", "-p", "vcf", "dbsnp.vcf.gz"], cwd=out, check=True)

rng = random.Random(4177)
QUAL = "F" * 150


def random_bases():
    return "".join(rng.choice("ACGT") for _ in range(150))


COMPLEMENT = str.maketrans("ACGT", "TGCA")


def border_copies(n):
    """The copies of fragments across the shard borders and the cut (read
    pairs of 150 bases from 420-base fragments) and of pairs with mates far
    apart, the second read reversed."""
    ends = [(f"border{b}_{j}", b - 250 + 60 * j, b - 250 + 60 * j + 270) for b in (20000, CUT, 40000)
            for j in range(3)]
    ends += [(f"apart{j}", 5000 + 200 * j, 50000 + 200 * j) for j in range(3)]
    pairs = []
    for label, first_at, second_at in ends:
        first = genome[first_at:first_at + 150]
        second = genome[second_at:second_at + 150].translate(COMPLEMENT)[::-1]
        for c, (q1, q2) in enumerate(((QUAL, QUAL), (QUAL, "+" * 40 + QUAL[40:]), ("+" * 25 + QUAL[25:], QUAL))):
            name = f"s{n}_{label}_{c}"
            pairs.append(([name, first, "+", q1], [name, second, "+", q2]))
    return pairs


for n in (1, 2):
    fq = [os.path.join(sim, f"s{n}_{m}.fq") for m in (1, 2)]
    reads = [[], []]
    with open(fq[0]) as f1, open(fq[1]) as f2:
        for (first, second) in zip(f1.read().split("\n@"), f2.read().split("\n@")):
            reads[0].append(first.lstrip("@").rstrip("\n").split("\n"))
            reads[1].append(second.lstrip("@").rstrip("\n").split("\n"))
    for i in range(40):
        reads[0].append([f"s{n}_unmapped{i}", random_bases(), "+", QUAL])
        reads[1].append([f"s{n}_unmapped{i}", random_bases(), "+", QUAL])
    for i in range(20):
        reads[1][i * 50][1] = random_bases()
    for first, second in border_copies(n):
        reads[0].append(first)
        reads[1].append(second)
    for m in (0, 1):
        with open(fq[m], "w") as f:
            for r in reads[m]:
                f.write("@" + "\n".join(r) + "\n")
    group = f"@RG\\tID:wf{n}\\tSM:wf{n}\\tLB:lib{n}\\tPL:ILLUMINA"
    bam = os.path.join(out, f"s{n}.bam")
    align = subprocess.Popen(["bwa", "mem", "-t", "1", "-R", group, os.path.join(out, "ref.fa"), *fq],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    subprocess.run(["samtools", "sort", "-o", bam, "-"], stdin=align.stdout, check=True,
                   stderr=subprocess.DEVNULL)
    if align.wait() != 0:
        sys.exit("bwa mem failed")
    subprocess.run(["samtools", "index", bam], check=True)
shutil.rmtree(sim)
