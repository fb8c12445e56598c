#!/usr/bin/env python3
"""Prints name, flag and insert size of the records of AFTER.bam whose flag or
insert size differ from the same record of BEFORE.bam (records matched by
name and by the 0x40, 0x80, 0x100 and 0x800 bits). The duplicate flag
(0x400) is left out of the comparison and of the flags printed.

usage: changed_records.py BEFORE.bam AFTER.bam
"""
import sys

import pysam


def key(r):
    return (r.query_name, r.flag & 0x9C0)


def main():
    before = {key(r): (r.flag & ~0x400, r.template_length) for r in pysam.AlignmentFile(sys.argv[1])}
    out = []
    for r in pysam.AlignmentFile(sys.argv[2]):
        if before.get(key(r)) != (r.flag & ~0x400, r.template_length):
            out.append(f"{r.query_name}\t{r.flag & ~0x400}\t{r.template_length}")
    print("\n".join(sorted(out)))


if __name__ == "__main__":
    main()
