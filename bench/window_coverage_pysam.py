#!/usr/bin/env python3
"""The peer of window_coverage.py written with pysam: per window of WINDOW
bases of CONTIG, the reads (flags 0x704 left out) that start in it from
fetch, and the summed depth from count_coverage (no base quality threshold),
in the same line format.

usage: window_coverage_pysam.py BAM CONTIG WINDOW OUT
"""
import sys

import pysam


def main():
    path, contig, window, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    bam = pysam.AlignmentFile(path)
    length = bam.get_reference_length(contig)
    with open(out, 'w') as f:
        for start in range(0, length, window):
            end = min(start + window, length)
            starting = sum(1 for r in bam.fetch(contig, start, end)
                           if not r.flag & 0x704 and r.reference_start >= start)
            depth = sum(sum(a) for a in bam.count_coverage(contig, start, end, quality_threshold=0))
            f.write('%s\t%d\t%d\t%d\t%d\n' % (contig, start, end, starting, depth))


main()
