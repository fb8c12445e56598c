#!/usr/bin/env python3
"""Where a variant sits in the reads around it, measured with pysam.

    read_offsets_oracle.py BAM CONTIG POS ALT
    read_offsets_oracle.py --rank-sum REF [--normal] BAM CONTIG POS ALT

A read's offset is the query index of its base at POS (1-based); soft-clipped
bases count, and the read's length is its query length. Only reads with
mapping quality 1 to 254 count, unless --normal (a normal sample keeps all).

Without --rank-sum: for the reads whose base is ALT, the left offset is the
offset and the right one the length - 1 - the offset. Prints the median and
the median absolute deviation of the left offsets, then of the right ones,
each "%.2f", on one line.

With --rank-sum: reads whose base is ALT or REF. A read's end distance is its
offset when that is below half its length (integer halving), else its length
- 1 - the offset. Prints the rank-sum z-score of the ALT reads' end distances
against the REF reads' ("." without reads of either kind) and the mean end
distance of both kinds together, each "%.3f", on one line. The z-score is the
normal approximation with ties given mid-ranks and the variance corrected for
them, its U raised by half whichever side it lies on.
"""
import argparse
import math
import statistics
import sys

import pysam


def median_and_mad(values):
    m = statistics.median(values)
    return m, statistics.median(abs(v - m) for v in values)


def rank_sum_z(first, second):
    m1, m2 = len(first), len(second)
    n = m1 + m2
    pooled = sorted(first + second)
    ranks, ties, i = {}, 0, 0
    while i < n:
        j = i
        while j < n and pooled[j] == pooled[i]:
            j += 1
        ranks[pooled[i]] = (i + 1 + j) / 2
        ties += (j - i) ** 3 - (j - i)
        i = j
    u = sum(ranks[v] for v in first) - m1 * (m1 + 1) / 2
    variance = m1 * m2 / 12 * ((n + 1) - ties / (n * (n - 1)))
    return (u - m1 * m2 / 2 + 0.5) / math.sqrt(variance)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rank-sum", metavar="REF")
    parser.add_argument("--normal", action="store_true")
    parser.add_argument("bam")
    parser.add_argument("contig")
    parser.add_argument("pos", type=int)
    parser.add_argument("alt")
    args = parser.parse_args()
    pos = args.pos - 1
    # (offset, length) of the reads of each base
    reads = {}
    with pysam.AlignmentFile(args.bam) as bam:
        for column in bam.pileup(args.contig, pos, pos + 1, truncate=True, stepper="nofilter", min_base_quality=0,
                                 ignore_overlaps=False):
            for p in column.pileups:
                if p.is_del or p.is_refskip:
                    continue
                read = p.alignment
                if not args.normal and not 1 <= read.mapping_quality <= 254:
                    continue
                base = read.query_sequence[p.query_position]
                reads.setdefault(base, []).append((p.query_position, read.query_length))
    alt = reads.get(args.alt, [])
    if args.rank_sum is None:
        if not alt:
            sys.exit("no read carries " + args.alt)
        left = [q for q, _ in alt]
        right = [n - 1 - q for q, n in alt]
        print(" ".join("%.2f" % v for v in median_and_mad(left) + median_and_mad(right)))
        return
    alt_d, ref_d = ([q if q < n // 2 else n - 1 - q for q, n in rs] for rs in (alt, reads.get(args.rank_sum, [])))
    if not alt_d and not ref_d:
        sys.exit("no read carries " + args.alt + " or " + args.rank_sum)
    z = "%.3f" % rank_sum_z(alt_d, ref_d) if alt_d and ref_d else "."
    print(z, "%.3f" % statistics.fmean(alt_d + ref_d))


if __name__ == "__main__":
    main()
