#!/usr/bin/python3
# Helper of make_unplaced_fixtures.sh: a SAM under SO:coordinate of reads
# without a contig alone (FLAG 4, RNAME "*"), for htsjdk.fa's contigs: two
# unmapped pairs and a single read, with a read group and qualities.
#   make_unplaced_reads.py OUT.sam
import random
import sys

rng = random.Random(143)
with open(sys.argv[1], "w") as f:
    f.write("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:ctgA\tLN:1500\n@SQ\tSN:ctgB\tLN:900\n")
    f.write("@RG\tID:u\tSM:unplaced\tPL:ILLUMINA\n")
    for name, flags in (("pair1", (77, 141)), ("pair2", (77, 141)), ("single", (4,))):
        for flag in flags:
            seq = "".join(rng.choice("ACGT") for _ in range(50))
            qual = "".join(chr(33 + rng.randint(2, 40)) for _ in range(50))
            f.write(f"{name}\t{flag}\t*\t0\t0\t*\t*\t0\t0\t{seq}\t{qual}\tRG:Z:u\n")
