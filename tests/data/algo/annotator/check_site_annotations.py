#!/usr/bin/env python3
"""Recomputes the read-based site annotations of a pileup call set from the
reads, through pysam pileups, and prints every disagreement, then
"checked N" (the values compared). Usage:
    check_site_annotations.py calls.vcf.gz reads.bam...
At indel sites only DP and MQ come from the pileup, so only they are checked.

Reads without flags 0x704 count. A read's counted part is its aligned span,
cut for a short-insert pair on opposite strands where its mate's fragment
ends. DP counts reads whose counted part holds the site, MQ is the RMS of
their mapping qualities (255 left out), MQ0 those of mapping quality 0.
FS and SOR come from per-sample strand tables of reads with mapping quality
other than 0 and 255 and a base of quality 6 or more equal to REF or ALT
(scipy's Fisher test on the larger-p of the high-quality and the all-reads
tables, each over samples with more than two reads, tables above 400 reads
scaled to 200). Rank sums compare ALT against REF reads with scipy's
Mann-Whitney U normal approximation wherever a group has more than 9 values."""
import math
import sys

import pysam
from scipy.stats import fisher_exact, mannwhitneyu, norm

vcf = pysam.VariantFile(sys.argv[1])
bams = [pysam.AlignmentFile(p) for p in sys.argv[2:]]


def counted_window(read, pos):
    start, end = read.reference_start, read.reference_end
    isize, flag = read.template_length, read.flag
    if isize != 0 and isize <= 100 and flag & 1 and not flag & 4 and not flag & 8 and \
            bool(flag & 16) != bool(flag & 32):
        if not flag & 16:
            if read.reference_start <= read.next_reference_start + isize:
                end = min(end, read.reference_start + abs(isize))
        elif read.reference_end > read.next_reference_start + 1:
            start = max(start, read.next_reference_start)
    return start <= pos < end


def fisher(t):
    total = sum(t)
    if total > 400:
        t = [c * 200 // total for c in t]
    return fisher_exact([[t[0], t[1]], [t[2], t[3]]], alternative="two-sided")[1]


def sor(t):
    rf, rr, af, ar = (c + 1 for c in t)
    r = rf * ar / (rr * af)
    return math.log((r + 1 / r) * (min(rf, rr) / max(rf, rr)) / (min(af, ar) / max(af, ar)))


def ranksum(alt, ref):
    if not alt or not ref or (len(alt) <= 9 and len(ref) <= 9) or len(set(alt + ref)) == 1:
        return None
    p = mannwhitneyu(alt, ref, alternative="less", method="asymptotic", use_continuity=True).pvalue
    return float(norm.ppf(p))


bad = 0
checked = 0


def compare(rec, key, want, tolerance):
    global bad, checked
    if key not in rec.header.info:  # not asked for
        return
    got = rec.info.get(key)
    if want is None:
        if got is not None:
            print(f"{rec.contig}:{rec.pos} {key}: got {got}, want none")
            bad += 1
        return
    checked += 1
    if got is None or abs(float(got) - want) > tolerance:
        print(f"{rec.contig}:{rec.pos} {key}: got {got}, want {want}")
        bad += 1


for rec in vcf:
    pos = rec.start
    ref = rec.ref.upper()
    alts = [a.upper() for a in rec.alts or [] if len(a) == 1]
    dp = mq0 = mq_n = 0
    mq_sum = 0
    tables = []
    lists = {k: ([], []) for k in ("bq", "mq", "pos")}
    pos_sum = pos_n = nbq_sum = nbq_n = 0
    for bam in bams:
        table, high = [0] * 4, [0] * 4
        for column in bam.pileup(rec.contig, pos, pos + 1, truncate=True, stepper="nofilter",
                                 ignore_overlaps=False, min_base_quality=0, max_depth=1000000):
            for pr in column.pileups:
                read = pr.alignment
                if read.flag & 0x704 or not counted_window(read, pos):
                    continue
                dp += 1
                mq0 += read.mapping_quality == 0
                if read.mapping_quality != 255:
                    mq_n += 1
                    mq_sum += read.mapping_quality ** 2
                if read.mapping_quality in (0, 255) or pr.query_position is None:
                    continue
                q = pr.query_position
                bq = read.query_qualities[q]
                base = read.query_sequence[q].upper()
                if bq < 6 or (base != ref[0] and base not in alts):
                    continue
                side = 0 if base == ref[0] else 1
                cell = 2 * side + (1 if read.is_reverse else 0)
                table[cell] += 1
                if min(bq, read.mapping_quality) > 16:
                    high[cell] += 1
                n = read.query_length
                d = q if q < n // 2 else n - 1 - q
                lists["bq"][side].append(bq)
                lists["mq"][side].append(read.mapping_quality)
                lists["pos"][side].append(d)
                pos_sum += d
                pos_n += 1
                if side:
                    window = read.query_qualities[max(0, q - 5):min(n - 1, q + 5) + 1]
                    nbq_sum += sum(window)
                    nbq_n += len(window)
        tables.append((table, high))
    if dp == 0:
        continue
    compare(rec, "DP", dp, 0)
    compare(rec, "MQ", math.sqrt(mq_sum / mq_n) if mq_n else 0, 0.006)
    if len(ref) != 1 or any(len(a) != 1 for a in rec.alts or []):
        continue
    compare(rec, "MQ0", mq0, 0)
    strict, every, hq = [0] * 4, [0] * 4, [0] * 4
    for table, high in tables:
        if sum(table) > 0:
            every = [a + b for a, b in zip(every, table)]
        if sum(table) > 2:
            strict = [a + b for a, b in zip(strict, table)]
        if sum(high) > 2:
            hq = [a + b for a, b in zip(hq, high)]
    p = max(fisher(hq), fisher(strict))
    compare(rec, "FS", max(0.0, -10 * math.log10(p)), 0.002)
    compare(rec, "SOR", sor(every), 0.002)
    for key, name in (("BaseQRankSum", "bq"), ("MQRankSum", "mq"), ("ReadPosRankSum", "pos")):
        ref_values, alt_values = lists[name]
        z = ranksum(alt_values, ref_values)
        if z is not None:
            compare(rec, key, z, 0.0015)
        elif not alt_values or not ref_values:
            compare(rec, key, None, 0)
    compare(rec, "ReadPosEndDist", pos_sum / pos_n if pos_n else None, 0.0015)
    compare(rec, "NBQ", nbq_sum / nbq_n if nbq_n else None, 0.0015)

print(f"checked {checked}")
sys.exit(1 if bad else 0)
