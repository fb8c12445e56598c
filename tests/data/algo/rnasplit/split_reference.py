#!/usr/bin/env python3
"""The splitting rule written out on its own, for comparison with the
splitter run with --ignore_overhang: split_reference.py IN.bam FROM:TO.
Prints, for every piece of every read, "name flag pos cigar seq qual mapq"
(MAPQ FROM written as TO), sorted. A read without N is one piece; a read
with N is cut at each N, each piece hard-clipped by the reference distance
to the read's ends plus the read's soft clips, D/N next to a clip folded into
it; pieces without aligned bases are not made."""
import sys

import pysam

OPS = "MIDNSHP=XB"
path, mapping = sys.argv[1], sys.argv[2]
mq_from, mq_to = (int(x) for x in mapping.split(":"))
ref_ops, query_ops = {0, 2, 3, 7, 8}, {0, 1, 4, 7, 8}


def text(cigar):
    return "".join("%d%s" % (n, OPS[op]) for op, n in cigar) or "*"


def absorb(g):
    front = 0
    if g and g[0][0] == 5:
        k = 1
        while k < len(g) and g[k][0] in (2, 3):
            front += g[k][1]
            k += 1
        if k > 1:
            g[:k] = [(5, g[0][1] + front)]
    if len(g) >= 2 and g[-1][0] == 5:
        k, back = len(g) - 1, 0
        while k > 0 and g[k - 1][0] in (2, 3):
            k -= 1
            back += g[k][1]
        if k < len(g) - 1:
            g[k:] = [(5, g[-1][1] + back)]
    return front


lines = []
with pysam.AlignmentFile(path) as bam:
    for r in bam.fetch(until_eof=True):
        mq = mq_to if r.mapping_quality == mq_from and not r.is_unmapped else r.mapping_quality
        if r.is_unmapped and r.reference_id < 0:
            mq = r.mapping_quality
        cig = r.cigartuples or []
        seq, qual = r.query_sequence or "*", "".join(chr(q + 33) for q in (r.query_qualities or [])) or "*"
        if not any(op == 3 for op, _ in cig):
            lines.append("%s %d %d %s %s %s %d" % (r.query_name, r.flag, r.reference_start, text(cig), seq, qual, mq))
            continue
        lead = 0
        i = 0
        while i < len(cig) and cig[i][0] == 5:
            i += 1
        while i < len(cig) and cig[i][0] == 4:
            lead += cig[i][1]
            i += 1
        j = len(cig) - 1
        while j >= 0 and cig[j][0] == 5:
            j -= 1
        trail, k = 0, j
        while k >= 0 and cig[k][0] == 4:
            trail += cig[k][1]
            k -= 1
        if all(op == 5 for op, _ in cig[:k + 1]):
            trail = 0
        end = r.reference_end
        cuts = [i for i, (op, _) in enumerate(cig) if op == 3]
        bounds = [(-1, cuts[0])] + [(cuts[x], cuts[x + 1]) for x in range(len(cuts) - 1)] + [(cuts[-1], len(cig))]
        for (a, b) in bounds:
            f, t = a + 1, b
            if not any(op in (0, 7, 8) and n > 0 for op, n in cig[f:t]):
                continue
            start = r.reference_start + sum(n for op, n in cig[:f] if op in ref_ops)
            stop = r.reference_start + sum(n for op, n in cig[:t] if op in ref_ops)
            q0 = sum(n for op, n in cig[:f] if op in query_ops)
            q1 = sum(n for op, n in cig[:t] if op in query_ops)
            g = list(cig[f:t])
            if f > 0 and lead + start - r.reference_start > 0:
                g.insert(0, (5, lead + start - r.reference_start))
            if t < len(cig) - 1 and trail + end - stop > 0:
                g.append((5, trail + end - stop))
            shift = absorb(g)
            lines.append("%s %d %d %s %s %s %d" % (r.query_name, r.flag, start + shift, text(g), seq[q0:q1],
                                                    qual[q0:q1], mq))
for line in sorted(lines):
    print(line)
