#!/usr/bin/env python3
"""Writes the long-deletion fixture into the directory given as argument.

ref.fa (+ .fai): contig d1 of 5000 random bases.
S1.bam (+ .bai): sample S1, error-free single 150-base reads of d1 starting
     every 5 bases on alternating strands (30x), and among them reads whose
     deletion of 300 bases (75M300D75M) is longer than the 100-base flanks of
     the gVCF mode's gap pieces: one every 600 bases from 400 on, so that the
     start of some gap piece's read window falls inside a deletion wherever
     the shards and windows are cut; and one every 900 bases from 700 on whose
     deletion ends the alignment (70M40D50S: a skip before the soft clip,
     whose bases lie right after the last aligned base), so that some gap
     piece ends inside the skip.
Deterministic: same output for the same script.
"""
import os
import random
import subprocess
import sys

if len(sys.argv) != 2:
    sys.exit("usage: make_long_deletion_fixture.py DIR")
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(20250612)
N, L = 5000, 150
ref = "".join(rng.choice("ACGT") for _ in range(N))

with open(os.path.join(out, "ref.fa"), "w") as f:
    f.write(">d1\n")
    for i in range(0, N, 60):
        f.write(ref[i:i + 60] + "\n")

reads = []  # (start, cigar, bases)
for start in range(0, N - L + 1, 5):
    reads.append((start, f"{L}M", ref[start:start + L]))
for start in range(400, N - 600, 600):
    reads.append((start, "75M300D75M", ref[start:start + 75] + ref[start + 375:start + 450]))
for start in range(700, N - 300, 900):
    clip = "".join(rng.choice("ACGT") for _ in range(50))
    reads.append((start, "70M40D50S", ref[start:start + 70] + clip))
reads.sort()

sam = os.path.join(out, "S1.sam")
with open(sam, "w") as f:
    f.write("@HD\tVN:1.6\tSO:coordinate\n")
    f.write(f"@SQ\tSN:d1\tLN:{N}\n")
    f.write("@RG\tID:S1\tSM:S1\n")
    for i, (start, cigar, bases) in enumerate(reads):
        flag = 16 if i % 2 else 0
        f.write(f"r{i}\t{flag}\td1\t{start + 1}\t60\t{cigar}\t*\t0\t0\t{bases}\t{'F' * len(bases)}\tRG:Z:S1\n")
bam = os.path.join(out, "S1.bam")
subprocess.run(["samtools", "view", "--no-PG", "-b", "-o", bam, sam], check=True)
subprocess.run(["samtools", "index", bam], check=True)
subprocess.run(["samtools", "faidx", os.path.join(out, "ref.fa")], check=True)
os.remove(sam)
