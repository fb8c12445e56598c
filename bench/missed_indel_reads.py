#!/usr/bin/env python3
"""Shows why a caller missed planted indels: usage missed_indel_reads.py
ref.fa truth.vcf.gz truth.tsv calls.vcf.gz reads.bam. truth.tsv is the list of
bench/planted_indel_reads.py. An indel is missed when no call has the same
left-aligned allele. For the missed indels, shorter than 10 bases and longer,
prints how many there are and how the reads that carry them (truth.tsv) are
aligned in reads.bam: showing the indel, soft-clipped (without it), or neither
(its bases shown as mismatches, or another representation)."""
import collections
import os
import sys

import pysam

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "algo", "realign"))
from indel_keys import left_align  # noqa: E402

ref_path, vcf_path, truth_path, calls_path, bam_path = sys.argv[1:6]
pysam.set_verbosity(0)  # unindexed call sets are read whole; no warning for them
fasta = pysam.FastaFile(ref_path)
refs = {name: fasta.fetch(name) for name in fasta.references}


def indel_keys(path):
    keys = {}
    with pysam.VariantFile(path) as vcf:
        for rec in vcf:
            for alt in rec.alts or ():
                if alt.startswith("<") or alt == "*" or len(alt) == len(rec.ref):
                    continue
                a, r, pos = alt, rec.ref, rec.pos - 1
                while a and r and a[0] == r[0]:
                    a, r, pos = a[1:], r[1:], pos + 1
                if a and r:
                    continue
                ref = refs[rec.chrom]
                key = rec.chrom + ":" + (left_align(ref, pos, "D", len(r), "") if r else
                                         left_align(ref, pos, "I", len(a), a))
                keys[key] = len(r) or len(a)
    return keys


carriers = collections.defaultdict(set)
for line in open(truth_path):
    name, mate, events = line.rstrip("\n").split("\t")
    if events != ".":
        for event in events.split(","):
            carriers[event].add((name, int(mate)))
called = indel_keys(calls_path)
stats = collections.Counter()
with pysam.AlignmentFile(bam_path) as bam:
    for key, size in sorted(indel_keys(vcf_path).items()):
        if key in called:
            continue
        chrom, pos, _ = key.split(":")
        pos = int(pos)
        group = "10+ bases" if size >= 10 else "1-9 bases"
        stats[group, "missed"] += 1
        want = carriers.get(key, set())
        for r in bam.fetch(chrom, max(0, pos - 5), pos + 5):
            if r.is_secondary or r.is_supplementary or (r.query_name, 1 if r.is_read1 else 2) not in want:
                continue
            ref, p, q, shown = refs[chrom], r.reference_start, 0, False
            for op, length in r.cigartuples:
                if op in (0, 7, 8):
                    p += length
                    q += length
                elif op == 1:
                    shown |= key == chrom + ":" + left_align(ref, p, "I", length, r.query_sequence[q:q + length])
                    q += length
                elif op == 2:
                    shown |= key == chrom + ":" + left_align(ref, p, "D", length, "")
                    p += length
                elif op == 4:
                    q += length
            how = "showing it" if shown else "soft-clipped" if "S" in r.cigarstring else "neither"
            stats[group, how] += 1
for group in ("1-9 bases", "10+ bases"):
    print("%s: %d missed; their carrying reads: %d showing it, %d soft-clipped, %d neither" % (
        group, stats[group, "missed"], stats[group, "showing it"], stats[group, "soft-clipped"],
        stats[group, "neither"]))
