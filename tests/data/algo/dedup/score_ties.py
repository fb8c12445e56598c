#!/usr/bin/env python3
"""Lists the read names whose duplicate decision is an exact score tie.

usage: score_ties.py IN.bam

Groups read ends as duplicate marking compares them (pairs by library, both
unclipped 5' ends with their contigs and the pair's orientation; reads
without a mapped mate by library, 5' end and strand) and prints, one per
line, the names of the reads of every group whose best score (sum of the
base qualities of 15 or more, over both reads of a pair) is shared: which of
those a marker keeps is down to its own tie rule.
"""
import collections
import sys

import pysam


def five_prime(r):
    cig = r.cigartuples or []
    if r.is_reverse:
        clip = 0
        for op, n in reversed(cig):
            if op == 5:
                continue
            if op != 4:
                break
            clip += n
        return r.reference_end - 1 + clip
    clip = 0
    for op, n in cig:
        if op == 5:
            continue
        if op != 4:
            break
        clip += n
    return r.reference_start - clip


def score(r):
    q = r.query_qualities
    return sum(x for x in q if x >= 15) if q is not None else 0


def main():
    bam = pysam.AlignmentFile(sys.argv[1])
    library = {rg["ID"]: rg.get("LB", "") for rg in bam.header.to_dict().get("RG", [])}
    pending, pairs, singles, paired_ends = {}, collections.defaultdict(list), collections.defaultdict(list), set()
    for r in bam:
        if r.is_unmapped or r.is_secondary or r.is_supplementary:
            continue
        lib = library.get(r.get_tag("RG") if r.has_tag("RG") else "", "")
        end = (r.reference_id, five_prime(r), r.is_reverse)
        if not r.is_paired or r.mate_is_unmapped:
            singles[(lib,) + end].append((score(r), r.query_name))
            continue
        paired_ends.add((lib,) + end)
        key = (r.query_name, lib)
        if key not in pending:
            pending[key] = (end, score(r))
            continue
        (e1, s1), e2 = pending.pop(key), end
        if (e2[0], e2[1]) < (e1[0], e1[1]):
            e1, e2 = e2, e1
        orientation = (e1[2], e2[2])
        if e1[:2] == e2[:2] and orientation == (True, False):
            orientation = (False, True)
        pairs[(lib, e1[:2], e2[:2], orientation)].append((s1 + score(r), r.query_name))
    tied = set()
    for group in pairs.values():
        best = max(s for s, _ in group)
        if sum(1 for s, _ in group if s == best) > 1:
            tied.update(n for s, n in group if s == best)
    for key, group in singles.items():
        if key in paired_ends:
            continue
        best = max(s for s, _ in group)
        if sum(1 for s, _ in group if s == best) > 1:
            tied.update(n for s, n in group if s == best)
    for name in sorted(tied):
        print(name)


if __name__ == "__main__":
    main()
