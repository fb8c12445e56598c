#!/usr/bin/python3
"""Independent values for the TNcnv modelling tests, from scipy and numpy.

Reads lines "op a1 a2 ... | b1 b2 ..." from the file named on the command
line and prints one line of repr values per input line:
  ks          scipy.stats.ks_2samp(a, b).statistic
  mediandiff  numpy.median of the outer differences a_i - b_j
  deciles     numpy.percentile(a, 10, 20, ..., 90, method="weibull")
"""
import sys

import numpy as np
from scipy import stats


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            op, _, rest = line.strip().partition(" ")
            left, _, right = rest.partition("|")
            a = np.array([float(v) for v in left.split()])
            b = np.array([float(v) for v in right.split()])
            if op == "ks":
                out = [stats.ks_2samp(a, b).statistic]
            elif op == "mediandiff":
                out = [np.median(np.subtract.outer(a, b))]
            elif op == "deciles":
                out = list(np.percentile(a, list(range(10, 100, 10)), method="weibull"))
            else:
                raise SystemExit("unknown op " + op)
            print(" ".join(repr(float(v)) for v in out))


main()
