#!/usr/bin/env python3
"""Recomputes, from the reads, the PL of every diploid SNP record of a
Genotyper VCF (one sample, default options) and reports the records whose PL
differ by more than 1 from the written ones:

  check_snp_likelihoods.py CALLS.vcf[.gz] READS.bam REF.fa

Model: a base b read at quality q (capped by the mapping quality, used from
17 up) from a molecule base u has probability 1 - e when b = u and e / 3
otherwise (e = 10^(-q/10)); the molecule base comes from a chromosome copy k
with probability 0.9999 when u = k and 0.0001 / 3 otherwise. A genotype's
value is log10 of the mean over its two copies. Where both mates of a pair
read the position they share one molecule base (a mate below 17 is left
out of that product). Reads with flag 0x704 are not used, nor the bases of a
short fragment (TLEN 1..100, or negative, mates mapped on opposite strands)
that lie beyond the other mate's end. Prints "checked N" and exits 1 on any
difference.
"""
import functools
import math
import sys

import pysam

calls, bam_path, ref_path = sys.argv[1:4]
MIN_QUAL = 17
CODE = {"A": 0, "C": 1, "G": 2, "T": 3}
PRE = [[0.9999 if u == k else 0.0001 / 3 for u in range(4)] for k in range(4)]
GENOTYPES = [(lo, hi) for hi in range(4) for lo in range(hi + 1)]  # VCF order


def read_probs(q, b):
    e = 10 ** (-q / 10)
    return [1 - e if u == b else e / 3 for u in range(4)]


def row(terms):
    """Genotype values from per-base likelihood terms T(u) (multiplied)."""
    o = []
    for k in range(4):
        s = 0.0
        for u in range(4):
            t = PRE[k][u]
            for term in terms:
                t *= term[u]
            s += t
        o.append(s)
    return [math.log10(o[lo] + o[hi]) - math.log10(2) for lo, hi in GENOTYPES]


@functools.lru_cache(maxsize=None)
def single_row(c, q):
    return row([read_probs(q, c)])


@functools.lru_cache(maxsize=None)
def joint_row(c1, q1, c2, q2):
    return row([read_probs(q, c) for c, q in ((c1, q1), (c2, q2)) if q >= MIN_QUAL] or [[1.0] * 4])


def usable_span(r):
    s, e = r.reference_start, r.reference_end
    f = r.flag
    t = r.template_length
    if t != 0 and t <= 100 and f & 1 and not f & 4 and not f & 8 and bool(f & 16) != bool(f & 32):
        m = r.next_reference_start
        if f & 16:
            if e > m + 1:
                s = max(s, m)
        elif r.reference_start <= m + t:
            e = min(e, r.reference_start + abs(t))
    return s, e


bam = pysam.AlignmentFile(bam_path)
fasta = pysam.FastaFile(ref_path)
sites = []
for rec in pysam.VariantFile(calls):
    if rec.alts is None or len(rec.ref) != 1 or any(len(a) != 1 for a in rec.alts):
        continue
    pl = rec.samples[0].get("PL")
    if pl is None or pl[0] is None:
        continue
    if fasta.fetch(rec.chrom, rec.pos - 1, rec.pos).upper() not in CODE:
        continue
    sites.append((rec.chrom, rec.pos - 1, rec.ref, rec.alts, list(pl)))

# The bases read at each site position: position -> read name -> (code, quality).
bases = {}
wanted = {(c, p) for c, p, _, _, _ in sites}
for contig in sorted({c for c, _, _, _, _ in sites}):
    for r in bam.fetch(contig):
        if r.flag & 0x704:
            continue
        s, e = usable_span(r)
        seq, quals = r.query_sequence, r.query_qualities
        for qp, rp in r.get_aligned_pairs(matches_only=True):
            if s <= rp < e and (contig, rp) in wanted:
                bases.setdefault((contig, rp), {}).setdefault(r.query_name, []).append(
                    (CODE.get(seq[qp], 4), min(quals[qp], r.mapping_quality)))

checked = 0
bad = 0
for chrom, p, ref, alts, pl in sites:
    W = [0.0] * 10
    for observed in bases.get((chrom, p), {}).values():
        if len(observed) == 2 and observed[0][0] < 4 and observed[1][0] < 4:
            # Both mates read a base: one joint term.
            rows = [joint_row(*observed[0], *observed[1])]
        else:
            rows = [single_row(c, q) for c, q in observed if c < 4 and q >= MIN_QUAL]
        for values in rows:
            for g, v in enumerate(values):
                W[g] += v
    codes = [CODE[ref]] + [CODE[a] for a in alts]
    values = []
    for k in range(len(codes)):
        for l in range(k + 1):
            lo, hi = sorted((codes[l], codes[k]))
            values.append(W[hi * (hi + 1) // 2 + lo])
    best = max(values)
    want = [math.floor(-10 * (v - best) + 0.5) for v in values]
    checked += 1
    if len(want) != len(pl) or any(abs(a - b) > 1 for a, b in zip(want, pl)):
        bad += 1
        print(f"{chrom}:{p + 1} {ref}>{','.join(alts)} PL {pl} expected {want}")
print(f"checked {checked}")
sys.exit(1 if bad else 0)
