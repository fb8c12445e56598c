#!/usr/bin/env python3
"""Writes multi.fa and its index multi.fa.fai (made by `samtools faidx`).

Contigs with different line widths, lower-case runs, IUPAC codes, a short last line,
one contig whose length is a multiple of its width, one with CRLF line ends, a
one-base contig and a contig shorter than one line. Seeded: rerunning gives the same
bytes. Run from this directory.
"""
import random
import subprocess

rng = random.Random(12021)
contigs = [  # name, length, bases per line, line end
    ("chr1", 5000, 60, "\n"),
    ("chr2", 1234, 50, "\n"),
    ("chrM", 700, 70, "\n"),
    ("chr_crlf", 333, 40, "\r\n"),
    ("tiny", 1, 60, "\n"),
    ("chrU", 79, 80, "\n"),
]


def sequence(length):
    bases = []
    lower = False
    while len(bases) < length:
        if rng.random() < 0.02:
            lower = not lower
        b = rng.choice("ACGT" * 8 + "NRYKM")
        bases.append(b.lower() if lower else b)
    return "".join(bases)


with open("multi.fa", "w", newline="") as out:
    for name, length, width, eol in contigs:
        out.write(f">{name} description text{eol}")
        seq = sequence(length)
        for i in range(0, length, width):
            out.write(seq[i:i + width] + eol)
subprocess.run(["samtools", "faidx", "multi.fa"], check=True)
