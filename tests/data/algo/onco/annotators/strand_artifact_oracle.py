#!/usr/bin/env python3
"""Exact answers of the strand-artifact model, in rational arithmetic.

Reads lines "nFwd nRev altFwd altRev"; prints for each the posteriors of a
forward-strand artifact, a reverse-strand artifact and no artifact, then the
grid indices k (f = k / 1000, the first of equal values) of the most probable
allele fraction given a forward and given a reverse artifact.

The allele fraction f has a flat prior, the artifact's fraction e a
Beta(1, 6) prior; on the artifact's strand an ALT read has probability
p = e (1 - f) + f, elsewhere f. Every integrand is a polynomial in e and f,
so the integrals over [0, 1] are exact fractions.
"""
import sys
from fractions import Fraction
from math import comb

# Polynomials in (e, f): {(power of e, power of f): coefficient}.
ONE = {(0, 0): Fraction(1)}


def mul(a, b):
    out = {}
    for (i, j), x in a.items():
        for (k, l), y in b.items():
            out[(i + k, j + l)] = out.get((i + k, j + l), 0) + x * y
    return out


def power(a, n):
    out = ONE
    for _ in range(n):
        out = mul(out, a)
    return out


def scale(a, c):
    return {key: c * v for key, v in a.items()}


F = {(0, 1): Fraction(1)}
NOT_F = {(0, 0): Fraction(1), (0, 1): Fraction(-1)}
P = {(1, 0): Fraction(1), (0, 1): Fraction(1), (1, 1): Fraction(-1)}
NOT_P = mul({(0, 0): Fraction(1), (1, 0): Fraction(-1)}, NOT_F)  # (1 - e)(1 - f)
BETA = scale(power({(0, 0): Fraction(1), (1, 0): Fraction(-1)}, 5), Fraction(6))


def binomial(n, k, x, not_x):
    return scale(mul(power(x, k), power(not_x, n - k)), Fraction(comb(n, k)))


def over_e(a):
    """The integral over e in [0, 1]: coefficients of f by power."""
    out = {}
    for (i, j), c in a.items():
        out[j] = out.get(j, 0) + c / (i + 1)
    return out


def over_f(coeffs):
    return sum(c / (j + 1) for j, c in coeffs.items())


def first_max(coeffs):
    best, top = 0, None
    for k in range(1001):
        x = Fraction(k, 1000)
        v = sum(c * x**j for j, c in coeffs.items())
        if top is None or v > top:
            best, top = k, v
    return best


def answer(n_fwd, n_rev, alt_fwd, alt_rev):
    fwd_at_f = binomial(n_fwd, alt_fwd, F, NOT_F)
    rev_at_f = binomial(n_rev, alt_rev, F, NOT_F)
    given_fwd = over_e(mul(mul(binomial(n_fwd, alt_fwd, P, NOT_P), rev_at_f), BETA))
    given_rev = over_e(mul(mul(fwd_at_f, binomial(n_rev, alt_rev, P, NOT_P)), BETA))
    none = over_e(mul(fwd_at_f, rev_at_f))
    weighted = [over_f(given_fwd) / 40, over_f(given_rev) / 40, over_f(none) * 19 / 20]
    total = sum(weighted)
    return [float(w / total) for w in weighted] + [first_max(given_fwd), first_max(given_rev)]


for line in sys.stdin:
    if line.strip():
        print(" ".join(repr(v) for v in answer(*[int(w) for w in line.split()])))
