#!/usr/bin/python3
"""Writes numpy_reference.txt: what numpy computes for the copy-number core's
arithmetic on inputs that the tests rebuild from the same generator
(testutil/Lcg.h): order statistics, products, singular values, pseudo-inverses,
and a panel of normals with one tangent normalisation, re-implemented here step
by step. Run once and commit the output:
    /usr/bin/python3 tests/data/algo/cnv/make_numpy_reference.py tests/data/algo/cnv/numpy_reference.txt
Each line is a name and its fields, separated by blanks; values use repr, so
they read back as the same doubles."""
import sys

import numpy as np


class Lcg:
    """testutil/Lcg.h, step for step."""

    def __init__(self, seed):
        self.state = seed

    def next(self, bound):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        return (self.state >> 33) % bound


# Array lengths and how many distinct values each draws from (few: many ties).
ORDER_SIZES = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 31, 32, 33, 64, 99, 100, 101, 127,
               128, 255, 256, 500, 999, 1000]
DISTINCT = [1, 2, 3, 7, 50, 1000]
PERCENTS = [0, 2.5, 10, 25, 33.3, 50, 75, 90, 97.5, 100]


def order_array(seed, n, distinct):
    g = Lcg(seed)
    return np.array([(g.next(distinct) - distinct // 2) * 0.25 for _ in range(n)])


def dyadic_matrix(seed, rows, cols):
    g = Lcg(seed)
    return np.array([[(g.next(2001) - 1000) / 64.0 for _ in range(cols)] for _ in range(rows)])


def decimal_matrix(seed, rows, cols):
    g = Lcg(seed)
    return np.array([[(g.next(2001) - 1000) / 100.0 for _ in range(cols)] for _ in range(rows)])


def simulated_counts(seed, targets, samples):
    """Whole-number coverage with a depth per sample and a bias per target that
    varies by sample, as the C++ test makes it (integer arithmetic only)."""
    g = Lcg(seed)
    base = [50 + g.next(500) for _ in range(targets)]
    bias = [g.next(201) - 100 for _ in range(targets)]
    depth = [50 + g.next(100) for _ in range(samples)]
    slope = [g.next(61) - 30 for _ in range(samples)]
    counts = np.zeros((targets, samples))
    for t in range(targets):
        for s in range(samples):
            c = base[t] * depth[s] * (4000 + bias[t] * slope[s]) // 400000 + g.next(11) - 5
            counts[t, s] = max(1, c)
    return counts


def tumor_counts(seed, targets):
    """One sample on the panel's targets: a gain, a loss and three empty targets."""
    g = Lcg(seed)
    c = np.zeros(targets)
    for t in range(targets):
        v = 100 + g.next(400)
        if 500 <= t < 800:
            v = v * 3 // 2
        if 1200 <= t < 1400:
            v = v // 2
        c[t] = v
    c[[7, 1500, 1999]] = 0
    return c


LOG_FLOOR = -29.897352853986263


def log_ratios(counts):
    r = counts / counts.mean(axis=0)
    with np.errstate(divide="ignore"):
        n = np.where(r < 1e-9, LOG_FLOOR, np.log2(np.maximum(r, 1e-300)))
    return n - np.median(n, axis=0)


def pinv(a):
    return np.linalg.pinv(a, rcond=max(a.shape) * np.finfo(float).eps)


def main(path):
    eps = np.finfo(float).eps
    out = []
    # order SEED N DISTINCT MEDIAN P1 V1 P2 V2 ...
    for i, n in enumerate(ORDER_SIZES):
        d = DISTINCT[i % len(DISTINCT)]
        a = order_array(1000 + i, n, d)
        fields = [repr(np.median(a))]
        for p in PERCENTS:
            fields += [repr(p), repr(np.percentile(a, p, method="weibull"))]
        out.append(" ".join(["order", str(1000 + i), str(n), str(d)] + fields))

    # product SEED_A SEED_B M K N then M*N values row by row; transpose is free.
    a, b = dyadic_matrix(11, 7, 5), dyadic_matrix(12, 5, 4)
    out.append(" ".join(["product", "11", "12", "7", "5", "4"] + [repr(v) for v in (a @ b).ravel()]))

    # svd NAME SEED ROWS COLS DUPLICATE ZERO: then singular values and pinv (row by row).
    cases = [("tall", 21, 20, 6, -1, -1), ("wide", 22, 6, 20, -1, -1), ("square", 23, 8, 8, -1, -1),
             ("zero_column", 24, 12, 5, -1, 2), ("equal_columns", 25, 12, 5, 3, -1)]
    for name, seed, rows, cols, dup, zero in cases:
        m = decimal_matrix(seed, rows, cols)
        if zero >= 0:
            m[:, zero] = 0
        if dup >= 0:
            m[:, dup] = m[:, 1]
        s = np.linalg.svd(m, compute_uv=False)
        head = [name, str(seed), str(rows), str(cols), str(dup), str(zero)]
        out.append(" ".join(["singular"] + head + [repr(v) for v in s]))
        out.append(" ".join(["pinv"] + head + [repr(v) for v in pinv(m).ravel()]))

    # The panel: log ratios of 2000 x 30 simulated counts, decomposed; the
    # eigen-samples chosen from the singular values; one tumor normalised.
    targets, samples = 2000, 30
    ln = log_ratios(simulated_counts(31, targets, samples))
    u, s, vt = np.linalg.svd(ln, full_matrices=False)
    k = int(np.argmax(~(s > 0.7 * s.mean()))) if not (s > 0.7 * s.mean()).all() else len(s)
    reduced = u[:, :k] * s[:k]
    reduced_pinv = pinv(reduced)
    ln_pinv = pinv(ln)
    tumor = tumor_counts(32, targets)
    n = log_ratios(tumor[:, None])
    p = np.where(n <= LOG_FLOOR + 1, 0.0, n)
    beta = reduced_pinv @ p
    tn = n - reduced @ beta
    out.append("pon_shape %d %d %d" % (targets, samples, k))
    out.append(" ".join(["pon_singular"] + [repr(v) for v in s]))
    # Sign-free views of the factors: pinv entries, and the projection onto the
    # reduced panel (reduced x reduced_pinv), at spread positions.
    picks = [(i * 7919) % (targets * samples) for i in range(60)]
    out.append(" ".join(["pon_pinv"] + ["%d %r" % (j, ln_pinv.ravel()[j]) for j in picks]))
    proj_picks = [((i * 104729) % targets, (i * 7907) % targets) for i in range(60)]
    out.append(" ".join(["pon_projection"] + ["%d %d %r" % (r, c, reduced[r] @ reduced_pinv[:, c])
                                             for r, c in proj_picks]))
    out.append(" ".join(["tumor_beta_abs"] + [repr(abs(v)) for v in beta[:, 0]]))
    tn_picks = sorted(set(list(range(0, targets, 37)) + [7, 1500, 1999, 500, 799, 1200, 1399]))
    out.append(" ".join(["tumor_tangent"] + ["%d %r" % (t, tn[t, 0]) for t in tn_picks]))
    out.append("tumor_tangent_sum_squares %r" % float((tn ** 2).sum()))
    out.append("eps %r" % eps)
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
