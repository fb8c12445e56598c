#!/usr/bin/env python3
"""Writes merge_cases.bed: BED intervals for comparing interval merging with `bedtools merge`.

Hand-made cases (book-ended, nested, duplicate, overlapping chains) followed by seeded
random intervals on three contigs, unsorted. Zero-length intervals are left out: the
two tools need not agree on them (ours drops them). Run from this directory.
"""
import random

rng = random.Random(20240611)
rows = [
    ("chrA", 0, 10, "a"), ("chrA", 10, 20, "b"),      # book-ended: join
    ("chrA", 30, 40, "c"), ("chrA", 41, 50, "d"),     # one-base gap: stay apart
    ("chrA", 60, 100, "e"), ("chrA", 70, 80, "f"),    # nested
    ("chrA", 60, 100, "g"),                           # duplicate
    ("chrA", 200, 210, "h"), ("chrA", 205, 220, "i"), ("chrA", 215, 230, "j"),
    ("chrB", 5, 6, "k"), ("chrB", 6, 7, "l"), ("chrB", 7, 8, "m"),
]
for contig, span in (("chrA", 5000), ("chrB", 3000), ("chr10", 20000)):
    for _ in range(120):
        start = rng.randrange(0, span)
        rows.append((contig, start, start + rng.randrange(1, 150), "r"))
rng.shuffle(rows)
with open("merge_cases.bed", "w") as out:
    for contig, start, end, name in rows:
        out.write(f"{contig}\t{start}\t{end}\t{name}\n")
