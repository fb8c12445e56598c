#!/usr/bin/env python3
"""A planted SNV in 150-base reads that a region around it cuts short.

    make_read_level_bams.py OUT_DIR

Writes ref.fa (a random 3 kb contig c1, indexed), tumor.bam (sample TUMOR) and
normal.bam (NORMAL): single reads of 150 bases starting every 3 bases, mapping
quality 60, base qualities drawn from 15 to 40. No read holds the site within
ten bases of an end (a region caller leaves such a read out). Two tumor reads
in five that cover position 1501 carry an ALT base there, and each of them has
its first 5 bases soft-clipped; no other read is clipped. Every fourth read,
and every read whose site lies within 20 bases of its end, ends in 12 bases of
quality 2, which a caller trims: the site's 5 neighbours on that side reach
into them. Prints "1501 REF ALT".
"""
import random
import sys

import pysam

MATCH, SOFT_CLIP = 0, 4
LENGTH, STEP, SITE = 150, 3, 1500  # SITE 0-based


def main():
    out = sys.argv[1]
    rng = random.Random(23)
    seq = "".join(rng.choice("ACGT") for _ in range(3000))
    ref = seq[SITE]
    alt = "A" if ref != "A" else "C"
    with open(out + "/ref.fa", "w") as f:
        f.write(">c1\n" + "".join(seq[i:i + 60] + "\n" for i in range(0, len(seq), 60)))
    pysam.faidx(out + "/ref.fa")
    for sample in ("TUMOR", "NORMAL"):
        header = {"HD": {"VN": "1.6", "SO": "coordinate"}, "SQ": [{"SN": "c1", "LN": len(seq)}],
                  "RG": [{"ID": sample, "SM": sample}]}
        path = "%s/%s.bam" % (out, sample.lower())
        records = []
        for n, start in enumerate(range(0, len(seq) - LENGTH, STEP)):
            offset = SITE - start
            covers = 0 <= offset < LENGTH
            if covers and (offset < 10 or offset >= LENGTH - 10):
                continue
            bases = seq[start:start + LENGTH]
            quals = [rng.randint(15, 40) for _ in range(LENGTH)]
            if n % 4 == 0 or covers and offset >= LENGTH - 20:
                quals[-12:] = [2] * 12
            pos, cigar = start, [(MATCH, LENGTH)]
            if sample == "TUMOR" and covers and n % 5 < 2:
                bases = bases[:offset] + alt + bases[offset + 1:]
                pos, cigar = start + 5, [(SOFT_CLIP, 5), (MATCH, LENGTH - 5)]
            records.append((pos, n, cigar, bases, quals))
        with pysam.AlignmentFile(path, "wb", header=header) as bam:
            for pos, n, cigar, bases, quals in sorted(records, key=lambda r: r[0]):
                r = pysam.AlignedSegment(bam.header)
                r.query_name, r.flag, r.reference_id, r.reference_start = "%s%d" % (sample[0], n), 16 * (n % 2), 0, pos
                r.mapping_quality, r.cigartuples, r.query_sequence = 60, cigar, bases
                r.query_qualities = pysam.qualitystring_to_array("".join(chr(q + 33) for q in quals))
                r.set_tag("RG", sample)
                bam.write(r)
        pysam.index(path)
    print(SITE + 1, ref, alt)


if __name__ == "__main__":
    main()
