#!/usr/bin/env python3
"""Counts how realignment changed the reads' planted indels: usage
check_realign.py ref.fa truth.tsv input.bam output.bam. Prints
"shown_as_mismatches fixed lost false_before false_after" (indels compared
after left-aligning both): reads whose true alignment carries a planted indel
that their input alignment shows as mismatches (no I/D element and no soft
clip), how many of those carry it after realignment, how many reads lose a
planted indel they carried, and the indels reads carry that their truth lacks.
An indel that opens or closes a read's alignment is not counted (its read
cannot tell it apart from a shorter one); a read shows an indel as mismatches
only where its bases past the indel, on the shorter side, differ from the
reference somewhere."""
import sys

import pysam

from indel_keys import left_align

ref_path, truth_path, before_path, after_path = sys.argv[1:5]
fasta = pysam.FastaFile(ref_path)
refs = {name: fasta.fetch(name) for name in fasta.references}
truth = {}
for line in open(truth_path):
    name, mate, events = line.rstrip("\n").split("\t")
    truth[(name, int(mate))] = set() if events == "." else set(events.split(","))


def read_indels(bam_path):
    out = {}
    with pysam.AlignmentFile(bam_path) as bam:
        for r in bam:
            if r.is_unmapped or r.is_secondary or r.is_supplementary:
                continue
            ref = refs[r.reference_name]
            p, q, keys, clipped = r.reference_start, 0, set(), False
            inner = [i for i, (op, _) in enumerate(r.cigartuples) if op not in (4, 5)]
            for i, (op, length) in enumerate(r.cigartuples):
                edge = i in (inner[0], inner[-1])
                if op in (0, 7, 8):
                    p += length
                    q += length
                elif op == 1:
                    if not edge:
                        keys.add(r.reference_name + ":" + left_align(ref, p, "I", length, r.query_sequence[q:q + length]))
                    q += length
                elif op == 2:
                    if not edge:
                        keys.add(r.reference_name + ":" + left_align(ref, p, "D", length, ""))
                    p += length
                elif op == 4:
                    q += length
                    clipped = True
                elif op == 3:
                    p += length
            shown = set()
            if len(r.cigartuples) == 1 and r.cigartuples[0][0] == 0:
                # Ungapped: the planted events whose shorter side mismatches.
                s, e = r.reference_start, r.reference_end
                seq = r.query_sequence
                for event in truth.get((r.query_name, 1 if r.is_read1 else 2), ()):
                    pos = int(event.split(":")[1])
                    side = range(s, pos) if pos - s < e - pos else range(pos, e)
                    if any(0 <= x - s < len(seq) and seq[x - s] != ref[x] for x in side):
                        shown.add(event)
            out[(r.query_name, 1 if r.is_read1 else 2)] = (keys, clipped, shown)
    return out


before, after = read_indels(before_path), read_indels(after_path)
shown = fixed = lost = false_before = false_after = 0
for key, planted in truth.items():
    if key not in before or key not in after:
        continue
    b_keys, b_clipped, b_shown = before[key]
    a_keys = after[key][0]
    false_before += len(b_keys - planted)
    false_after += len(a_keys - planted)
    for event in planted:
        if event in b_keys and event not in a_keys:
            lost += 1
        if event in b_shown:
            shown += 1
            fixed += event in a_keys
print(shown, fixed, lost, false_before, false_after)
