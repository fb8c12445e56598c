#!/usr/bin/env python3
"""Copies a BAM with the mate fields of some primary paired reads made wrong.

usage: corrupt_mates.py IN.bam OUT.bam

Every 7th such read gets its mate-reverse flag (0x20) flipped, every 11th
its mate-unmapped flag (0x8), every 5th a wrong insert size; reads without
coordinates are left alone. Positions do not change, so the order holds.
"""
import sys

import pysam


def main():
    src = pysam.AlignmentFile(sys.argv[1])
    out = pysam.AlignmentFile(sys.argv[2], "wb", template=src)
    n = 0
    for r in src:
        if r.is_paired and not r.is_secondary and not r.is_supplementary and r.reference_id >= 0:
            n += 1
            if n % 7 == 0:
                r.flag ^= 0x20
            if n % 11 == 0:
                r.flag ^= 0x8
            if n % 5 == 0:
                r.template_length = r.template_length + 37 if r.template_length else 91
        out.write(r)
    out.close()


if __name__ == "__main__":
    main()
