#!/usr/bin/python3
# Prints every record of a BAM file as pysam sees it, one line per record, for the
# reader tests to compare against: the SAM line as samtools prints it, then the
# contig index, the exclusive reference end, the bin, the aligned blocks and the
# aligned pairs ("q:r", "-" for none).
import sys

import pysam


def main(path):
    out = sys.stdout
    with pysam.AlignmentFile(path, "rb", check_sq=False) as f:
        for r in f.fetch(until_eof=True):
            end = r.reference_end if r.cigartuples else r.reference_start
            blocks = ",".join("%d-%d" % b for b in r.get_blocks())
            pairs = ",".join("%s:%s" % ("-" if q is None else q, "-" if p is None else p)
                             for q, p in r.get_aligned_pairs())
            out.write("%s\t%d\t%d\t%d\t%s\t%s\n" % (r.to_string(), r.reference_id, end, r.bin, blocks, pairs))


if __name__ == "__main__":
    main(sys.argv[1])
