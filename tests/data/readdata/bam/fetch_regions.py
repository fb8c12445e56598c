#!/usr/bin/python3
# For each "contig start end" line on standard input (0-based, half-open), prints
# the names of the records htslib's region iterator returns (as samtools view
# in.bam contig:start+1-end does), space-separated, one line per region.
import sys

import pysam

with pysam.AlignmentFile(sys.argv[1], "rb") as f:
    for line in sys.stdin:
        contig, start, end = line.split()
        names = [r.query_name for r in f.fetch(contig, int(start), int(end))]
        sys.stdout.write(" ".join(names) + "\n")
