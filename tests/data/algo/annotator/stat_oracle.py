#!/usr/bin/env python3
"""Independent values of the statistics the annotators report, one answer
line per question line on standard input:

  fisher A B C D      -> two-sided p of scipy's Fisher exact test on [[A, B], [C, D]]
  ranksum X.. / Y..   -> the z-score of scipy's Mann-Whitney U normal
                         approximation (tie and continuity corrected) of X
                         against Y, read back from its one-sided p-value:
                         the continuity correction moves U towards the lower tail
  excesshet R H C     -> mid-p of the exact test for excess heterozygotes among
                         R + H + C diploid genotypes, from the Hardy-Weinberg
                         probabilities of every heterozygote count, computed with
                         exact fractions
"""
import sys
from fractions import Fraction
from math import comb, factorial



def het_probability(n, rare, het):
    """P(het heterozygotes | n genotypes, rare copies of the rarer allele)."""
    hom_rare = (rare - het) // 2
    hom_common = n - het - hom_rare
    num = Fraction(2 ** het * factorial(n) * factorial(rare) * factorial(2 * n - rare))
    den = factorial(hom_rare) * factorial(het) * factorial(hom_common) * factorial(2 * n)
    return num / den


def excess_het(r, h, c):
    r, c = min(r, c), max(r, c)
    n = r + h + c
    rare = h + 2 * r
    if rare <= 1:
        return 0.5
    p = Fraction(0)
    for x in range(rare % 2, rare + 1, 2):
        if x == h:
            p += het_probability(n, rare, x) / 2
        elif x > h:
            p += het_probability(n, rare, x)
    return float(p)


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] in ("fisher", "ranksum"):
        from scipy.stats import fisher_exact, mannwhitneyu, norm  # slow to load: only when asked
    if words[0] == "fisher":
        a, b, c, d = map(int, words[1:5])
        print(repr(fisher_exact([[a, b], [c, d]], alternative="two-sided")[1]))
    elif words[0] == "ranksum":
        cut = words.index("/")
        x = [int(v) for v in words[1:cut]]
        y = [int(v) for v in words[cut + 1:]]
        p = mannwhitneyu(x, y, alternative="less", method="asymptotic", use_continuity=True).pvalue
        print(repr(float(norm.ppf(p))))
    elif words[0] == "excesshet":
        print(repr(excess_het(*map(int, words[1:4]))))
    else:
        sys.exit("unknown question: " + line)
    sys.stdout.flush()
