#!/usr/bin/python3
"""Re-implements the allele-fraction likelihoods with scipy.special and prints
them over a grid, one line per case, for AllelicFractionTest:

  fixed a r lambda f value
  integrated a r alpha beta f value
  site a r mean variance outlier f value     (one site's mixture term)
  startd a r value                           (I_0.5(a + 1, r + 1))
Values are printed with repr, so they read back exactly.
"""
import math

from scipy.special import betainc, gammaln


def fixed(a, r, lam, f):
    n = a + r
    t1 = r * math.log(f * lam) + a * math.log(1 - f) - n * math.log(1 - f + f * lam)
    t2 = r * math.log((1 - f) * lam) + a * math.log(f) - n * math.log((1 - f) * lam + f)
    hi, lo = max(t1, t2), min(t1, t2)
    return math.log(math.exp(lo - hi) + 1) + hi


def integrated(a, r, alpha, beta, f):
    n = a + r
    g = (a - alpha + 1) * (1 - f) + beta * f
    h = 4 * beta * f * (1 - f) * (alpha + r - 1) + g * g
    lam0 = (math.sqrt(h) - g) / (2 * beta * (1 - f))
    y = (1 - f) / ((1 - f) * lam0 + f)
    kappa = n * y * y - (alpha + r - 1) / (lam0 * lam0)
    alpha2 = 1 - kappa * lam0 * lam0
    return ((-kappa * lam0 - beta) * lam0 + alpha * math.log(beta) - gammaln(alpha) + a * math.log(f)
            + r * math.log(1 - f) + (alpha + r - alpha2) * math.log(lam0) - n * math.log((1 - f) * lam0 + f)
            + gammaln(alpha2) - alpha2 * math.log(-kappa * lam0))


def site(a, r, mean, variance, outlier, f):
    alpha, beta = mean * mean / variance, mean / variance
    c_out = math.log(outlier) + gammaln(a + 1) + gammaln(r + 1) - gammaln(a + r + 2)
    w = math.log((1 - outlier) * 0.5)
    c_f = w + integrated(a, r, alpha, beta, f)
    c_1f = w + integrated(a, r, alpha, beta, 1 - f)
    m = max(c_out, c_f, c_1f)
    return m + math.log(math.exp(c_out - m) + math.exp(c_f - m) + math.exp(c_1f - m))


counts = [(0, 12), (3, 9), (10, 10), (25, 60), (90, 110), (150, 50)]
for a, r in counts:
    for lam in (0.8, 1.0, 1.1, 1.5):
        for f in (0.05, 0.2, 0.33, 0.5):
            if a == 0 and f == 0:
                continue
            print("fixed", a, r, repr(lam), repr(f), repr(fixed(a, r, lam, f)))
    for mean, variance in ((1.0, 0.1), (1.1, 0.01), (0.9, 0.05)):
        alpha, beta = mean * mean / variance, mean / variance
        for f in (0.1, 0.33, 0.5, 0.8):
            print("integrated", a, r, repr(alpha), repr(beta), repr(f), repr(integrated(a, r, alpha, beta, f)))
            for outlier in (0.01, 0.05):
                print("site", a, r, repr(mean), repr(variance), repr(outlier), repr(f),
                      repr(site(a, r, mean, variance, outlier, f)))
    print("startd", a, r, repr(float(betainc(a + 1, r + 1, 0.5))))
