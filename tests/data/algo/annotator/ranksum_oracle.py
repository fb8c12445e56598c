#!/usr/bin/env python3
"""Recomputes rank-sum z-scores of two lists with scipy and compares.

    ranksum_oracle.py CASES.tsv

Each line: the first list, the second list (values joined by ","), and the
z-score to check (%.17g). Mid-ranks come from scipy.stats.rankdata. When
both lists hold 9 values or fewer, the z-score is scipy.stats.norm.ppf of the
mid-p value P(W < w) + P(W = w) / 2 of the first list's rank sum W over every
split of the pooled ranks; otherwise it is the normal approximation with tie
correction (scipy.stats.tiecorrect) and the statistic moved up by half a rank.
Exits 1 on the first value more than 1e-6 away.
"""
import itertools
import math
import sys

import numpy as np
from scipy.stats import norm, rankdata, tiecorrect


def z_score(a, b):
    m1, m2 = len(a), len(b)
    ranks = rankdata(np.concatenate([a, b]))
    w = ranks[:m1].sum()
    if m1 <= 9 and m2 <= 9:
        below = equal = total = 0
        for pick in itertools.combinations(range(m1 + m2), m1):
            s = ranks[list(pick)].sum()
            total += 1
            if abs(s - w) < 1e-9:
                equal += 1
            elif s < w:
                below += 1
        return norm.ppf((below + equal / 2) / total)
    n = m1 + m2
    u = w - m1 * (m1 + 1) / 2
    t = tiecorrect(ranks)
    if t == 0:
        return 0.0
    sigma = math.sqrt(m1 * m2 * (n + 1) / 12.0 * t)
    return (u - m1 * m2 / 2.0 + 0.5) / sigma


def main():
    bad = 0
    lines = 0
    with open(sys.argv[1]) as f:
        for line in f:
            first, second, z = line.rstrip("\n").split("\t")
            a = np.array([float(v) for v in first.split(",")])
            b = np.array([float(v) for v in second.split(",")])
            want = z_score(a, b)
            lines += 1
            if not abs(want - float(z)) <= 1e-6:
                print(f"line {lines}: got {z}, oracle {want!r} for {first} | {second}")
                bad += 1
                if bad > 5:
                    break
    if lines == 0:
        print("no cases")
        return 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
