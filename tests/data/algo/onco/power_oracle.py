#!/usr/bin/env python3
"""Recomputes the tumor-normal power tables with scipy.stats.binom and compares.

    power_oracle.py TABLE.tsv

Each line: depth, strand-table minimum ALT count and fraction, the strand
table's power at ALT fraction 0.25 (LOD 2.0, no contamination, error switch
1), the tumor table's power (LOD 6.3, contamination 0.02, ALT fraction 0.3,
switch on) and the two normal tables' powers (LOD 2.2 and 5.5). Exits 1 on
the first value more than 1e-9 away.
"""
import math
import sys

import numpy as np
from scipy.stats import binom

E = float(np.float32(0.001))


def min_alt_count(n, c, t):
    if n == 0:
        return -1, None
    prev = 0.0
    for i in range(n + 1):
        g = i / n
        h = c if g > c else g
        pa = lambda x: x * (1 - E) + (1 - x) * E
        pr = lambda x: x * E + (1 - x) * (1 - E)
        lod = i * math.log10(pa(g)) + (n - i) * math.log10(pr(g)) - (i * math.log10(pa(h)) + (n - i) * math.log10(pr(h)))
        if lod >= t:
            return i, 1 - (t - prev) / (lod - prev)
        prev = lod
    return -1, None


def tumor_power(n, k, f, frac, s):
    p = (1 - E) * f + s * (1 - f) * E
    total = binom.sf(k - 1, n, p) if k > 0 else 1.0
    if k > 0:
        total += frac * binom.pmf(k - 1, n, p)
    return total


def normal_power(n, t):
    prev = 0.0
    for i in range(n + 1):
        lod = (i * math.log10(1 - E) + (n - i) * math.log10(E)) - ((n - i) * math.log10(0.5) + i * math.log10(0.5))
        if lod >= t:
            # Every term of j = i..n at once: one scipy call per depth, not n.
            total = math.fsum(binom.pmf(np.arange(n - i, -1, -1), n, E))
            if i > 0:
                total += binom.pmf(n - i + 1, n, E) * (1 - (t - prev) / (lod - prev))
            return total
        prev = lod
    return 0.0


def main():
    strand_fraction = 0.0
    bad = 0
    for line in open(sys.argv[1]):
        d, k, frac, sp, tp, n22, n55 = line.split("\t")
        d, k = int(d), int(k)
        k2, f2 = min_alt_count(d, 0.0, float(np.float32(2.0)))
        if f2 is not None:
            strand_fraction = f2
        want = {
            "strand k": (k, k2),
            "strand fraction": (float(frac), strand_fraction),
            "strand power": (float(sp), 0.0 if k2 < 0 else tumor_power(d, k2, 0.25, strand_fraction, 1)),
            "normal 2.2": (float(n22), normal_power(d, float(np.float32(2.2)))),
            "normal 5.5": (float(n55), normal_power(d, 5.5)),
        }
        kt, ft = min_alt_count(d, float(np.float32(0.02)), float(np.float32(6.3)))
        want["tumor power"] = (float(tp), 0.0 if kt < 0 else tumor_power(d, kt, float(np.float32(0.3)), ft, 1))
        for name, (ours, theirs) in want.items():
            if abs(ours - theirs) > 1e-9:
                print(f"depth {d} {name}: ours {ours!r} scipy {theirs!r}")
                bad += 1
                if bad > 10:
                    sys.exit(1)
    sys.exit(1 if bad else 0)


main()
