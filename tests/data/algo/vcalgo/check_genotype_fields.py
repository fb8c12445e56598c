#!/usr/bin/env python3
"""Recomputes GT, PL, GQ, AD and DP of a call set from first principles and
prints every disagreement, then "checked N" (the sample fields compared).
Usage: check_genotype_fields.py calls.vcf.gz reads.bam...

GT, PL and GQ come from the raw log10 genotype likelihoods the test
annotator writes (FORMAT TGL); AD and DP from the reads themselves through
pysam: reads without flags 0x704 whose aligned base at the site counts (a
short-insert pair on opposite strands stops where its mate's fragment ends)."""
import sys
import pysam

vcf = pysam.VariantFile(sys.argv[1])
bams = [pysam.AlignmentFile(p) for p in sys.argv[2:]]
sample_bam = {}
for b in bams:
    for rg in b.header.to_dict().get("RG", []):
        sample_bam[rg["SM"]] = b

def genotypes(n_alleles, ploidy):
    # VCF order: counts from all-REF, moving copies up.
    counts = [ploidy] + [0] * (n_alleles - 1)
    out = []
    while True:
        out.append(list(counts))
        if counts[0] > 0:
            counts[0] -= 1
            counts[1] += 1
            continue
        j = next((i for i in range(1, n_alleles) if counts[i] > 0), None)
        if n_alleles < 3 or j is None or j == n_alleles - 1:
            return out
        counts[0] = counts[j] - 1
        counts[j] = 0
        counts[j + 1] += 1

def counted_window(read, pos):
    start, end = max(pos, read.reference_start), min(pos + 1, read.reference_end)
    isize, flag = read.template_length, read.flag
    if isize != 0 and isize <= 100 and flag & 1 and not flag & 4 and not flag & 8 and \
            bool(flag & 16) != bool(flag & 32):
        if not flag & 16:
            if read.reference_start <= read.next_reference_start + isize:
                end = min(end, read.reference_start + abs(isize))
        elif read.reference_end > read.next_reference_start + 1:
            start = max(start, read.next_reference_start)
    return start <= pos < end

def base_at(read, pos):
    for q, r in read.get_aligned_pairs(matches_only=True):
        if r == pos:
            return read.query_sequence[q].upper()
    return None

bad = 0
checked = 0
for rec in vcf:
    alleles = [rec.ref] + list(rec.alts or [])
    for name, s in rec.samples.items():
        gl = s.get("TGL")
        if gl is None or gl[0] is None:
            if s["GT"] not in ((None, None),):
                print(f"{rec.contig}:{rec.pos} {name}: GT {s['GT']} without likelihoods"); bad += 1
            continue
        checked += 1
        want = {}
        if len(alleles) == 1:  # a reference call: GT and DP only
            want["GT"] = (0, 0)
        else:
            order = genotypes(len(alleles), 2)
            pl = [int(-10 * g + (0.5 if -10 * g >= 0 else -0.5)) for g in gl]
            best = min(pl)
            i = pl.index(best)
            second = min(pl[:i] + pl[i + 1:])
            want["GT"] = tuple(a for a in range(len(alleles)) for _ in range(order[i][a]))
            want["PL"] = tuple(p - best for p in pl)
            want["GQ"] = min(99, second - best)
        bam = sample_bam[name]
        ad = [0] * len(alleles)
        dp = 0
        for read in bam.fetch(rec.contig, rec.start, rec.start + 1):
            if read.flag & 0x704 or not counted_window(read, rec.start):
                continue
            b = base_at(read, rec.start)
            if b is None:
                continue
            if b in alleles:
                ad[max(k for k, a in enumerate(alleles) if a[0] == b)] += 1
            if b in "ACGT":
                dp += 1
        if len(alleles) > 1:
            want["AD"] = tuple(ad)
        want["DP"] = dp
        for key, value in want.items():
            got = s[key]
            gotv = tuple(got) if isinstance(got, (tuple, list)) else got
            if gotv != value:
                print(f"{rec.contig}:{rec.pos} {name} {key}: got {gotv}, want {value}")
                bad += 1
print(f"checked {checked}")
sys.exit(1 if bad else 0)
