#!/usr/bin/env python3
"""A variant in reads that a region around it cuts short.

    make_end_distance_bams.py OUT_DIR

Writes ref.fa (a random 3 kb contig c1, indexed), tumor.bam (sample TUMOR) and
normal.bam (NORMAL): reads of 200 bases starting every 5 bases, mapping quality
60. Two tumor reads in five that cover position 1501 at least 10 bases from
their ends carry an ALT base there. Reads whose site lies far from one of their
ends have, by turns, a 15-base leading soft clip, a 4-base deletion or a 3-base
insertion 25 bases from that end, out of reach of the region around the site.
Prints "1501 ALT".
"""
import random
import sys

import pysam

MATCH, INSERTION, DELETION, SOFT_CLIP = 0, 1, 2, 4
LENGTH, STEP, SITE = 200, 5, 1500  # SITE 0-based


def query_index(cigar, aligned_start, position):
    """The query index of the base aligned at reference `position`, or None."""
    ref, query = aligned_start, 0
    for op, n in cigar:
        if op == MATCH and ref <= position < ref + n:
            return query + position - ref
        ref += n if op in (MATCH, DELETION) else 0
        query += n if op in (MATCH, INSERTION, SOFT_CLIP) else 0
    return None


def read(seq, rng, n, start):
    """Read n at `start`: its position, CIGAR and bases."""
    site = SITE - start  # where the site falls on a plain read
    bases, cigar, pos = seq[start:start + LENGTH], [(MATCH, LENGTH)], start
    far_from = "start" if site >= 130 else "end" if site <= 70 else None
    at = 25 if far_from == "start" else LENGTH - 25
    if n % 3 == 0 and site >= 100:
        cigar, pos = [(SOFT_CLIP, 15), (MATCH, LENGTH - 15)], start + 15
    elif n % 3 == 1 and far_from:
        bases = seq[start:start + at] + seq[start + at + 4:start + LENGTH + 4]
        cigar = [(MATCH, at), (DELETION, 4), (MATCH, LENGTH - at)]
    elif n % 3 == 2 and far_from:
        inserted = "".join(rng.choice("ACGT") for _ in range(3))
        bases = seq[start:start + at] + inserted + seq[start + at:start + LENGTH - 3]
        cigar = [(MATCH, at), (INSERTION, 3), (MATCH, LENGTH - 3 - at)]
    return pos, cigar, bases


def main():
    out = sys.argv[1]
    rng = random.Random(11)
    seq = "".join(rng.choice("ACGT") for _ in range(3000))
    alt = "A" if seq[SITE] != "A" else "C"
    with open(out + "/ref.fa", "w") as f:
        f.write(">c1\n" + "".join(seq[i:i + 60] + "\n" for i in range(0, len(seq), 60)))
    pysam.faidx(out + "/ref.fa")
    for sample in ("TUMOR", "NORMAL"):
        records = []
        for n, start in enumerate(range(0, len(seq) - LENGTH - 10, STEP)):
            pos, cigar, bases = read(seq, rng, n, start)
            if sample == "TUMOR" and n % 5 < 2 and start + 10 <= SITE < start + LENGTH - 10:
                q = query_index(cigar, pos, SITE)
                bases = bases[:q] + alt + bases[q + 1:]
            records.append((pos, n, cigar, bases))
        header = {"HD": {"VN": "1.6", "SO": "coordinate"}, "SQ": [{"SN": "c1", "LN": len(seq)}],
                  "RG": [{"ID": sample, "SM": sample}]}
        path = "%s/%s.bam" % (out, sample.lower())
        with pysam.AlignmentFile(path, "wb", header=header) as bam:
            for pos, n, cigar, bases in sorted(records, key=lambda r: r[0]):
                r = pysam.AlignedSegment(bam.header)
                r.query_name, r.flag, r.reference_id, r.reference_start = "%s%d" % (sample, n), 16 * (n % 2), 0, pos
                r.mapping_quality, r.cigartuples, r.query_sequence = 60, cigar, bases
                r.query_qualities = pysam.qualitystring_to_array("I" * len(bases))
                r.set_tag("RG", sample)
                bam.write(r)
        pysam.index(path)
    print(SITE + 1, alt)


if __name__ == "__main__":
    main()
