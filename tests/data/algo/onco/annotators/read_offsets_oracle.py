#!/usr/bin/env python3
"""Where a variant sits in the reads that carry it, measured with pysam.

    read_offsets_oracle.py BAM CONTIG POS ALT

For the reads of BAM whose base at POS (1-based) is ALT and whose mapping
quality is 1 to 254: the left offset is the base's query index (soft-clipped
bases count), the right offset the query length - 1 - that index. Prints the
median and the median absolute deviation of the left offsets, then of the
right ones, each "%.2f", on one line.
"""
import statistics
import sys

import pysam


def median_and_mad(values):
    m = statistics.median(values)
    return m, statistics.median(abs(v - m) for v in values)


def main():
    path, contig, pos, alt = sys.argv[1], sys.argv[2], int(sys.argv[3]) - 1, sys.argv[4]
    left, right = [], []
    with pysam.AlignmentFile(path) as bam:
        for column in bam.pileup(contig, pos, pos + 1, truncate=True, stepper="nofilter", min_base_quality=0,
                                 ignore_overlaps=False):
            for p in column.pileups:
                if p.is_del or p.is_refskip:
                    continue
                read = p.alignment
                if not 1 <= read.mapping_quality <= 254 or read.query_sequence[p.query_position] != alt:
                    continue
                left.append(p.query_position)
                right.append(read.query_length - 1 - p.query_position)
    if not left:
        sys.exit("no read carries " + alt)
    print(" ".join("%.2f" % v for v in median_and_mad(left) + median_and_mad(right)))


if __name__ == "__main__":
    main()
