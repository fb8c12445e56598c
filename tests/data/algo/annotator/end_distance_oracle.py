#!/usr/bin/env python3
"""How far a variant sits from the ends of the reads that carry it, measured
with pysam on their alignments as written in the BAM.

    end_distance_oracle.py BAM CONTIG POS ALT

For the reads of BAM whose base at POS (1-based) is ALT and whose mapping
quality is 1 to 254: b is the reference distance from the read's first aligned
base to POS, n the read's aligned and soft-clipped bases (its query length
without insertions), and the read's distance min(b, n - b - 1). Prints the
median of the distances (of two middle values, their sum + 1 halved, rounded
down) and their count.
"""
import sys

import pysam

INSERTION = 1


def main():
    path, contig, pos, alt = sys.argv[1], sys.argv[2], int(sys.argv[3]) - 1, sys.argv[4]
    distances = []
    with pysam.AlignmentFile(path) as bam:
        for read in bam.fetch(contig, pos, pos + 1):
            at = {ref: query for query, ref in read.get_aligned_pairs(matches_only=True)}.get(pos)
            if at is None or not 1 <= read.mapping_quality <= 254 or read.query_sequence[at] != alt:
                continue
            b = pos - read.reference_start
            n = read.query_length - sum(length for op, length in read.cigartuples if op == INSERTION)
            distances.append(min(b, n - b - 1))
    if not distances:
        sys.exit("no read carries " + alt)
    distances.sort()
    half = len(distances) // 2
    median = distances[half] if len(distances) % 2 else (distances[half - 1] + distances[half] + 1) // 2
    print(median, len(distances))


if __name__ == "__main__":
    main()
