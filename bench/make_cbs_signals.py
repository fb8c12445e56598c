#!/usr/bin/env python3
"""Simulated log2-ratio signals for the segmentation comparison against DNAcopy.

Usage: make_cbs_signals.py OUT_DIR COUNT [SEED]
Writes OUT_DIR/signal_NN.tsv (chrom, pos, value; no header): 100 to 200,000
probes over one to four contigs (names such as chr2 and chr10 that sort apart
from their order), steps of 3 to 2,000 probes, single-probe outliers and
constant stretches. Each contig starts high and ends low, so that the one
difference across contig borders is trimmed whatever order the contigs take.
"""
import os
import random
import sys


def signal(rng, n):
    contigs = rng.choice([["chr1"], ["chr2", "chr10"], ["chr3", "chr1", "chr22"], ["chr2", "chr10", "chr1", "chrX"]])
    noise = rng.choice([0.1, 0.2, 0.3, 0.45])
    per = max(100, n // len(contigs))
    rows = []
    for c in contigs:
        values = []
        edge = min(30, per // 10)
        values += [1.5 + rng.gauss(0, noise) for _ in range(edge)]
        while len(values) < per - edge:
            size = min(per - edge - len(values), rng.choice([3, 5, 10, 30, 100, 500, 2000]))
            level = rng.choice([0, 0, 0, -1, -0.4, 0.3, 0.58, 1, 2, -3])
            values += [level + rng.gauss(0, noise) for _ in range(size)]
            if rng.random() < 0.2 and size > 20:
                start = len(values) - size + rng.randrange(size - 10)
                span = rng.randrange(5, min(60, size - (start - (len(values) - size))) + 1)
                for i in range(start, min(start + span, len(values))):
                    values[i] = level
        values += [-1.5 + rng.gauss(0, noise) for _ in range(edge)]
        for _ in range(max(1, per // 2000)):
            i = rng.randrange(len(values))
            values[i] += rng.choice([-3, 3])
        rows += [(c, 100 * i + 1, v) for i, v in enumerate(values)]
    return rows


def main():
    out, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 25)
    os.makedirs(out, exist_ok=True)
    sizes = [100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000, 200000]
    for k in range(count):
        n = sizes[k % len(sizes)] if k < len(sizes) else rng.choice(sizes[:8])
        with open(os.path.join(out, "signal_%02d.tsv" % k), "w") as f:
            for c, p, v in signal(rng, n):
                f.write("%s\t%d\t%.17g\n" % (c, p, v))


if __name__ == "__main__":
    main()
