#!/usr/bin/env python3
"""Writes the coverage file of one contig of a BAM: OUT_STEM_CONTIG.bpu holds
one little-endian int32 per reference position, the depth that
`samtools depth -a -r CONTIG BAM` reports for it (no header).

Usage: make_bpu.py BAM CONTIG OUT_STEM
"""
import struct
import subprocess
import sys


def main():
    bam, contig, stem = sys.argv[1:4]
    out = subprocess.run(["samtools", "depth", "-a", "-r", contig, bam],
                         check=True, capture_output=True, text=True).stdout
    depths = []
    for line in out.splitlines():
        name, pos, depth = line.split("\t")
        if int(pos) != len(depths) + 1:
            sys.exit("unexpected position %s in samtools depth output" % pos)
        depths.append(int(depth))
    with open("%s_%s.bpu" % (stem, contig), "wb") as f:
        f.write(struct.pack("<%di" % len(depths), *depths))


if __name__ == "__main__":
    main()
