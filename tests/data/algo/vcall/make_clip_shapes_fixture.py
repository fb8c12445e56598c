#!/usr/bin/env python3
"""Writes the clip-shapes fixture into the directory given as argument.

ref.fa (+ .fai): contig c1 of 1600 random bases.
S1.bam (+ .bai): sample S1, error-free single 100-base reads of c1 starting
     every 4 bases on alternating strands (25x), every other one carrying the
     ALT of a heterozygous SNP at 50, 350, 650, 950 and 1250 (0-based), so that
     each of those places is an active region; and beside each SNP one read
     whose soft clip the callers' clips take in, its clipped bases random so
     that no haplotype explains the read and it keeps its own alignment in
     the haplotype BAM (SHAPES below): a leading clip reaching before the
     contig's start, a hard clip before the soft clip, a leading and a
     trailing deletion beside the soft clip (the reading's skips at the
     edges), and a read whose every base above the callers' minimum quality
     lies in its leading soft clip.
Deterministic: same output for the same script.
"""
import os
import random
import subprocess
import sys

if len(sys.argv) != 2:
    sys.exit("usage: make_clip_shapes_fixture.py DIR")
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(20261226)
N, L = 1600, 100
ref = "".join(rng.choice("ACGT") for _ in range(N))
SNPS = [15, 350, 650, 950, 1250]
alt = {p: "ACGT"[("ACGT".index(ref[p]) + 1) % 4] for p in SNPS}


def noise(n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def with_alts(start, bases):
    b = list(bases)
    for p in SNPS:
        if start <= p < start + len(b):
            b[p - start] = alt[p]
    return "".join(b)


reads = []  # (name, flag, 0-based start, cigar, bases, quals, mate start, TLEN)
for k, start in enumerate(range(0, N - L + 1, 4)):
    bases = ref[start:start + L]
    reads.append((f"r{k}", 16 * (k % 2), start, f"{L}M", with_alts(start, bases) if k % 2 else bases, "F" * L, -1, 0))

# (name, start, cigar, bases, quals): one per SNP.
SHAPES = [
    # 30 clipped bases at 20: the clip reaches 10 bases before position 0.
    ("before_start", 20, "30S70M", noise(30) + ref[20:90], "F" * 100),
    ("hard_then_soft", 355, "5H30S70M", noise(30) + ref[355:425], "F" * 100),
    ("deletion_then_soft", 651, "30S4D66M", noise(30) + ref[655:721], "F" * 96),
    ("soft_after_deletion", 880, "66M4D30S", ref[880:946] + noise(30), "F" * 96),
    # Only the first 30 bases (all in the leading clip) reach quality 10.
    ("good_bases_clipped", 1260, "40S60M", noise(40) + ref[1260:1320], "F" * 30 + "#" * 70),
]
# Each is the forward read of a pair with its mate 150 bases on: the callers
# take in the soft clips of such reads (they may read into the adapter).
for name, start, cigar, bases, quals in SHAPES:
    mate = start + 150
    reads.append((name, 99, start, cigar, bases, quals, mate, 300))
    reads.append((name, 147, mate, f"{L}M", ref[mate:mate + L], "F" * L, start, -300))
reads.sort(key=lambda r: (r[2], r[0], r[1]))

sam = os.path.join(out, "S1.sam")
with open(sam, "w") as f:
    f.write("@HD\tVN:1.6\tSO:coordinate\n")
    f.write(f"@SQ\tSN:c1\tLN:{N}\n")
    f.write("@RG\tID:S1\tSM:S1\n")
    for name, flag, start, cigar, bases, quals, mate, tlen in reads:
        rnext = "=" if mate >= 0 else "*"
        f.write(f"{name}\t{flag}\tc1\t{start + 1}\t60\t{cigar}\t{rnext}\t{mate + 1}\t{tlen}\t{bases}\t{quals}\t"
                "RG:Z:S1\n")
with open(os.path.join(out, "ref.fa"), "w") as f:
    f.write(">c1\n")
    for i in range(0, N, 60):
        f.write(ref[i:i + 60] + "\n")
bam = os.path.join(out, "S1.bam")
subprocess.run(["samtools", "view", "--no-PG", "-b", "-o", bam, sam], check=True)
subprocess.run(["samtools", "index", bam], check=True)
subprocess.run(["samtools", "faidx", os.path.join(out, "ref.fa")], check=True)
os.remove(sam)
