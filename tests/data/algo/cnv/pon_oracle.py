#!/usr/bin/python3
"""An independent numpy re-implementation of panel-of-normals creation from a
read-count file, checked against the panel file that kestrova wrote from it.

  pon_oracle.py COUNTS.tsv PANEL.h5 [--no_qc] [--tolerance 1e-9]
      [--expect_removed s01,s02]

Recomputes the target factors, the prepared log-normal matrix and the target
variances (default percentiles, eigen-samples chosen from the singular values)
and prints the largest absolute difference of each; exits 1 when one exceeds
the tolerance, when a shape differs, or when the quality-control pass removes
other samples than --expect_removed.
"""

import argparse
import math
import sys

import h5py
import numpy as np

ZERO = 1e-10
LOG_FLOOR = math.log2(1e-9)


def percentile(values, p):
    a = np.sort(np.asarray(values, dtype=float).ravel())
    n = len(a)
    if p <= 0:
        return a[0]
    pos = float(n) if p >= 100 else p * (n + 1) / 100.0
    c = int(math.floor(pos))
    if c <= 0:
        return a[0]
    if c >= n:
        return a[n - 1]
    return (a[c] - a[c - 1]) * (pos - c) + a[c - 1]


def round_half_away(x):
    return math.copysign(math.floor(abs(x) + 0.5), x)


def round_value(v):
    if ZERO < v < 1:
        factor = 1
        while ZERO < v < 1:
            v *= 10
            factor *= 10
        return round_half_away(v * 1000) / 1000 / float(factor)
    return round_half_away(v * 1000) / 1000


def read_counts(path):
    names, rows, values = None, [], []
    for line in open(path):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        if f[0] == "contig":
            names = f[4:]
            continue
        rows.append((f[0], int(f[1]), int(f[2]), f[3]))
        values.append([float(x) for x in f[4:4 + len(names)]])
    return names, rows, np.array(values)


def filter_low_median_targets(c, targets, p):
    c = np.vectorize(round_value, otypes=[float])(c)
    medians = np.median(c, axis=1)
    threshold = percentile(medians, p)
    with np.errstate(divide="ignore", invalid="ignore"):
        low = (medians - threshold) / threshold < -1e-5
    keep = ~low
    c, medians = c[keep], medians[keep]
    targets = [t for t, k in zip(targets, keep) if k]
    out = np.zeros_like(c)
    nz = medians != 0
    out[nz] = c[nz] / medians[nz, None]
    return out, targets, medians


def prepare(m, targets, names, zs=2.0, zt=5.0, outlier=2.5, trunc=0.1):
    m = m.copy()
    zero = np.abs(m) < ZERO
    max_zeros = int(math.ceil(zs * m.shape[0] / 100))
    keep = zero.sum(axis=0) <= max_zeros
    m, names = m[:, keep], [n for n, k in zip(names, keep) if k]
    zero = np.abs(m) < ZERO
    max_zeros = int(math.ceil(m.shape[1] * zt / 100))
    keep = zero.sum(axis=1) <= max_zeros
    m, targets = m[keep], [t for t, k in zip(targets, keep) if k]
    med = np.median(m, axis=0)
    upper, lower = percentile(med, 100 - outlier), percentile(med, outlier)
    keep = ~((med < lower) | (med > upper))
    m, names = m[:, keep], [n for n, k in zip(names, keep) if k]
    zero = np.abs(m) < ZERO
    keep = ~zero.all(axis=1)
    m, targets, zero = m[keep], [t for t, k in zip(targets, keep) if k], zero[keep]
    for r in np.nonzero(zero.any(axis=1))[0]:
        m[r, zero[r]] = np.median(m[r, ~zero[r]])
    lo, hi = percentile(m, trunc), percentile(m, 100 - trunc)
    m = np.clip(m, lo, hi)
    m = np.log2(m / np.median(m, axis=0))
    m = m - np.median(np.median(m, axis=0))
    return m, targets, names


def tangent(counts, targets, panel_matrix, panel_targets, k):
    index = {t[3]: i for i, t in enumerate(targets)}
    a = np.zeros((len(panel_targets), counts.shape[1]))
    for i, t in enumerate(panel_targets):
        if t[3] in index:
            a[i] = counts[index[t[3]]]
    ratio = a / a.mean(axis=0)
    with np.errstate(divide="ignore"):
        n = np.where(ratio < 1e-9, LOG_FLOOR, np.log2(np.maximum(ratio, 1e-300)))
    n = n - np.median(n, axis=0)
    p = np.where(n <= LOG_FLOOR + 1, 0.0, n)
    u, s, _ = np.linalg.svd(panel_matrix, full_matrices=False)
    if k <= 0:
        # Leading values only, as the decomposition keeps them.
        k = next((i for i, v in enumerate(s) if not v > 0.7 * s.mean()), len(s))
    uk = u[:, :k]
    return n - uk @ (uk.T @ p), k


def suspicious(tn, targets, names):
    found, candidates = [], list(range(tn.shape[1]))
    first = 0
    while first < len(targets):
        h = 1
        while first + h < len(targets) and targets[first + h][0] == targets[first][0]:
            h += 1
        q = h // 4
        if q:
            level = np.median(np.exp2(tn[first:first + h]))
            kept = []
            for s in candidates:
                v = np.exp2(tn[first:first + h, s])
                if any(abs(np.median(v[n * h // 4:n * h // 4 + q]) - level) >= 0.12 for n in range(4)):
                    found.append(names[s])
                else:
                    kept.append(s)
            candidates = kept
        first += h
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("counts")
    ap.add_argument("panel")
    ap.add_argument("--no_qc", action="store_true")
    ap.add_argument("--tolerance", type=float, default=1e-9)
    ap.add_argument("--expect_removed", default="")
    a = ap.parse_args()

    names, targets, c = read_counts(a.counts)
    totals = np.trunc(c.sum(axis=0))
    keep = totals != 0
    c, names, totals = c[:, keep], [n for n, k in zip(names, keep) if k], totals[keep]
    c = c / totals.astype(np.float32).astype(np.float64)
    qc_k = min(20, c.shape[0], c.shape[1])
    c, targets, factors = filter_low_median_targets(c, targets, 25.0)
    removed = []
    if not a.no_qc:
        qc, qc_targets, _ = prepare(c, targets, names)
        tn, _ = tangent(c, targets, qc, qc_targets, qc_k)
        removed = suspicious(tn, qc_targets, names)
        keep = [n not in removed for n in names]
        c, names = c[:, keep], [n for n, k in zip(names, keep) if k]
    log_normals, ln_targets, _ = prepare(c, targets, names)
    tn, k = tangent(c, targets, log_normals, ln_targets, -1)
    variances = tn.var(axis=1, ddof=1)

    with h5py.File(a.panel, "r") as f:
        got_factors = f["/target_factors/values"][()].ravel()
        got_log_normals = f["/log_normals/block0_values"][()].T
        got_variances = f["/target_variances/block0_values"][()].ravel()
        got_samples = [x.decode() if isinstance(x, bytes) else x for x in f["/log_normals/block0_items"][()]]
    ok = True
    for what, want, got in (("target factors", factors, got_factors),
                            ("log normals", log_normals, got_log_normals),
                            ("target variances", variances, got_variances)):
        if want.shape != got.shape:
            print(f"{what}: shape {got.shape}, expected {want.shape}")
            ok = False
            continue
        diff = float(np.max(np.abs(want - got))) if want.size else 0.0
        print(f"{what}: max difference {diff:.3g}")
        ok = ok and diff <= a.tolerance
    print(f"eigen-samples {k}; removed by quality control: {','.join(removed) or '-'}")
    expected = [x for x in a.expect_removed.split(",") if x]
    if sorted(removed) != sorted(expected):
        print(f"expected removed: {','.join(expected) or '-'}")
        ok = False
    if got_samples != [n for n in names if n in got_samples] or len(got_samples) > len(names):
        print(f"panel samples {got_samples} are not a subset of {names}")
        ok = False
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
