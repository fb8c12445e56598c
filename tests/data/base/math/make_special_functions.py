#!/usr/bin/python3
"""Writes special_functions.tsv: expected values from scipy for ErfcInvTest,
Log10MathTest and RankSumTest. Run: /usr/bin/python3 make_special_functions.py
Lines (tab-separated):
  erfcinv    x  erfcinv(x)
  log10fact  n  gammaln(n + 1) / ln 10
  ranksum    direction  m1  m2  g1:g2,g1:g2,...  z
For ranksum, z is the normal quantile of scipy's one-sided asymptotic
Mann-Whitney p-value (with continuity correction), signed so that group 1
ranking higher gives z > 0; the side is the direction's sign, else the side
that group 1's U lies on.
"""
import math
import os
import numpy as np
from scipy import special, stats

out = []

xs = set()
for e in range(-300, 1):
    for m in (1.0, 3.7):
        x = m * 10.0 ** e
        if 0 < x < 1:
            xs.add(x)
for x in (0.2, 0.19999999, 0.20000001, 0.0025, 0.0024999, 0.0025001, 5e-16, 4.9e-16, 5.1e-16,
          0.5, 0.9, 0.999, 1 - 1e-9, 1e-300):
    xs.add(x)
for x in sorted(xs):
    out.append(f"erfcinv\t{x!r}\t{float(special.erfcinv(x))!r}")
    y = 2 - x
    if y != 2:
        out.append(f"erfcinv\t{y!r}\t{float(special.erfcinv(y))!r}")

for n in (200, 201, 202, 255, 500, 1000, 4321, 100000, 1000000, 123456789, 2147483646):
    out.append(f"log10fact\t{n}\t{float(special.gammaln(n + 1.0)) / math.log(10)!r}")

rng = np.random.RandomState(20180807)
sizes = [(10, 10), (12, 30), (5, 25), (40, 3), (9, 10), (60, 60), (1, 200), (25, 25)]
for m1, m2 in sizes:
    for levels in (4, 50):
        for direction in (0, 1, -1):
            a = rng.randint(0, levels, m1)
            b = rng.randint(0, levels, m2)
            values = sorted(set(a) | set(b))
            groups = [(int((a == v).sum()), int((b == v).sum())) for v in values]
            if len(values) == 1:
                continue
            u1 = stats.mannwhitneyu(a, b, alternative="two-sided", method="asymptotic").statistic
            if direction > 0 or (direction == 0 and 2 * u1 > m1 * m2):
                z = stats.norm.isf(stats.mannwhitneyu(a, b, alternative="greater", method="asymptotic").pvalue)
            elif direction < 0 or 2 * u1 < m1 * m2:
                z = stats.norm.ppf(stats.mannwhitneyu(a, b, alternative="less", method="asymptotic").pvalue)
            else:
                continue  # no continuity correction at the mean: scipy differs by design
            text = ",".join(f"{g1}:{g2}" for g1, g2 in groups)
            out.append(f"ranksum\t{direction}\t{m1}\t{m2}\t{text}\t{float(z)!r}")

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "special_functions.tsv"), "w") as f:
    f.write("\n".join(out) + "\n")
