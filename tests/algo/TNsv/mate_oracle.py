#!/usr/bin/env python3
"""Lists the mate evidence lines the pair rules give for BAM files, one per
read, sorted: mapped, paired reads of mapping quality at least MIN_MAPQ (and
not 255), not QC-failed or duplicate; kind 2 when the mate is unmapped, 1 when
both lie on one strand, 0 when the pair distance is outside (MIN_ISIZE,
MAX_ISIZE); tumor by the read group's sample. Reads whose mate has no contig
are left out: their lines cannot stand in a sorted file.

Usage: mate_oracle.py TUMOR_SAMPLE MIN_MAPQ MIN_ISIZE MAX_ISIZE BAM...
"""
import sys

import pysam


def main():
    tumor, min_mapq, min_isize, max_isize = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    lines = []
    for path in sys.argv[5:]:
        with pysam.AlignmentFile(path) as bam:
            samples = {rg["ID"]: rg.get("SM", "") for rg in bam.header.to_dict().get("RG", [])}
            for r in bam.fetch(until_eof=True):
                f = r.flag
                if f & 0x604 or not f & 1 or r.mapping_quality < min_mapq or r.mapping_quality == 255:
                    continue
                forward = 0 if f & 0x10 else 1
                if f & 8:
                    kind = 2
                elif bool(f & 0x10) == bool(f & 0x20):
                    kind = 1
                else:
                    d = r.next_reference_start - r.reference_start if forward else r.reference_start - r.next_reference_start
                    if min_isize < d < max_isize:
                        continue
                    kind = 0
                if r.next_reference_id < 0:
                    continue
                is_tumor = 1 if samples.get(r.get_tag("RG"), "") == tumor else 0
                lines.append("%s\t%d\t%s\t*\t*\t%d\t*\tAR=%d;TN=%d;OR=%d;aprrname=%s;aprpos=%d;aprmapq=%d;aprend=%d" % (
                    r.next_reference_name, r.next_reference_start + 1, r.query_name, f, kind, is_tumor, forward,
                    r.reference_name, r.reference_start, r.mapping_quality, r.reference_end))
    lines.sort()
    sys.stdout.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main()
