#!/usr/bin/env python3
"""Writes walk.fa and its index walk.fa.fai (made by `samtools faidx`).

A small reference for whole traversals: contigs of uneven lengths (one of a single
base, one shorter than any window) so that shards and windows end at odd places.
"""
import os
import random
import subprocess

CONTIGS = [("chrA", 3000), ("chrB", 1234), ("chrC", 17), ("chrD", 1), ("chrE", 2500)]

here = os.path.dirname(os.path.abspath(__file__))
path = os.path.join(here, "walk.fa")
rng = random.Random(7919)
with open(path, "w") as out:
    for name, length in CONTIGS:
        seq = "".join(rng.choice("ACGT") for _ in range(length))
        out.write(">%s\n" % name)
        for i in range(0, length, 60):
            out.write(seq[i:i + 60] + "\n")
subprocess.run(["samtools", "faidx", path], check=True)
