#!/usr/bin/env python3
"""Best alignment scores from parasail, the oracle of the aligner tests.

Reads lines "match mismatch open extend reference read" (open and extend as
positive penalties; a gap of L bases costs open + (L - 1) * extend, parasail's
own convention) and prints, per line, the scores of global (nw), end-free
(sg), read-global with a free reference end (sg_de) and local (sw) alignment.

The scan variants: the striped ones miscount some alignments when the open and
extend penalties are equal.
"""
import sys

import parasail

matrices = {}
out = []
for line in sys.stdin:
    match, mismatch, gap_open, gap_ext, ref, read = line.split()
    key = (int(match), int(mismatch))
    if key not in matrices:
        matrices[key] = parasail.matrix_create("ACGTN", key[0], key[1])
    m = matrices[key]
    o, e = int(gap_open), int(gap_ext)
    out.append("%d %d %d %d" % (
        parasail.nw_scan_32(read, ref, o, e, m).score,
        parasail.sg_scan_32(read, ref, o, e, m).score,
        parasail.sg_de_scan_32(read, ref, o, e, m).score,
        parasail.sw_scan_32(read, ref, o, e, m).score))
sys.stdout.write("\n".join(out) + "\n")
