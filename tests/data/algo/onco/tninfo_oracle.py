#!/usr/bin/env python3
"""Recomputes the tumor and normal likelihood sums of sites with numpy.

    tninfo_oracle.py SITES.tsv

A site is a block of lines: "site n tumorFloor normalFloor", then one line per
read "read tumor mapq selected L0 .. Ln", then "result besti bestj", then
"lod k TLOD NLOD NLODF" for each ALT k, and "end". TLOD is
tumorGLs[k+1] - tumorGLs[0], NLOD normalGLs[0] - normalGLs[k+1] and NLODF
normalGLFs[0] - normalGLFs[k+1]. Sums of probabilities use numpy.logaddexp in
base 10. Exits 1 on the first value more than 1e-9 away.
"""
import sys

import numpy as np

LN10 = np.log(10.0)
LOG2 = np.log10(2.0)


def add10(a, b):
    return np.logaddexp(a * LN10, b * LN10) / LN10


def mix(f, alt, base):
    with np.errstate(divide="ignore"):
        return add10(np.log10(f) + alt, base + np.log10(1.0 - f))


def compute(n, tfloor, nfloor, reads):
    sel = [r for r in reads if r[2]]
    normal = [r for r in sel if not r[0]]
    grid = {}
    for i in range(n + 1):
        for j in range(i, n + 1):
            grid[(i, j)] = sum(add10(r[3][i] - LOG2, r[3][j] - LOG2) for r in normal)
    bi, bj, best = 0, 0, grid[(0, 0)]
    for i in range(n + 1):
        for j in range(i, n + 1):
            if grid[(i, j)] > best:
                bi, bj, best = i, j, grid[(i, j)]
    base = []
    for r in reads:
        L = r[3]
        b = L[0]
        if (bi, bj) != (0, 0) and r[2] and r[0]:
            b = L[bi] if bi == bj else add10(L[bi] - LOG2, L[bj] - LOG2)
        base.append(b)
    ref = [0] * n
    alt = [0] * n
    for r, b in zip(reads, base):
        if not (r[2] and r[0]):
            continue
        for k in range(n):
            d = r[3][k + 1]
            if abs(b - d) < 0.1:
                continue
            if d < b:
                ref[k] += 1
            else:
                alt[k] += 1
    af = [alt[k] / (ref[k] + alt[k]) if ref[k] + alt[k] else 0.0 for k in range(n)]
    tgl = [0.0] * (n + 1)
    ngl = [0.0] * (n + 1)
    nglf = [0.0] * (n + 1)
    for r, b in zip(reads, base):
        if not r[2]:
            continue
        L = r[3]
        if r[0]:
            tgl[0] += b
            for k in range(n):
                tgl[k + 1] += mix(max(af[k], tfloor), L[k + 1], b)
            continue
        if r[1] > 0:
            ngl[0] += b
        nglf[0] += b
        for a in range(1, n + 1):
            if r[1] > 0:
                ngl[a] += add10(L[a], b) - LOG2
            nglf[a] += mix(max(af[a - 1], nfloor), L[a], b)
    return (bi, bj), [(tgl[k + 1] - tgl[0], ngl[0] - ngl[k + 1], nglf[0] - nglf[k + 1]) for k in range(n)]


def main():
    sites = 0
    with open(sys.argv[1]) as f:
        lines = [l.split() for l in f if l.strip()]
    i = 0
    while i < len(lines):
        head = lines[i]
        n, tfloor, nfloor = int(head[1]), float(head[2]), float(head[3])
        i += 1
        reads = []
        while lines[i][0] == "read":
            w = lines[i]
            reads.append((w[1] == "1", int(w[2]), w[3] == "1", [float(v) for v in w[4:]]))
            i += 1
        genotype = (int(lines[i][1]), int(lines[i][2]))
        i += 1
        lods = []
        while lines[i][0] == "lod":
            lods.append(tuple(float(v) for v in lines[i][2:5]))
            i += 1
        i += 1  # end
        sites += 1
        want_genotype, want = compute(n, tfloor, nfloor, reads)
        if genotype != want_genotype:
            print(f"site {sites}: genotype {genotype}, oracle {want_genotype}")
            return 1
        for k, (got, exp) in enumerate(zip(lods, want)):
            for name, g, e in zip(("TLOD", "NLOD", "NLODF"), got, exp):
                if not abs(g - e) <= 1e-9:
                    print(f"site {sites} ALT {k}: {name} {g!r}, oracle {e!r}")
                    return 1
    if sites == 0:
        print("no sites")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
