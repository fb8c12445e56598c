#!/usr/bin/python3
"""Writes gaussian_oracle.tsv: expected values from numpy and scipy for the
recalibration's Gaussian components and mixtures (tests/algo/varcal).
Run: /usr/bin/python3 make_gaussian_oracle.py
Lines (tab-separated, floats in repr form):
  gauss   id d mu(d) sigma(d*d, row-major)
  inv     id inverse(d*d)                       numpy.linalg.inv
  denom   id value                              -(d/2)log10(2 pi) - log10(det)/2
  vb      id hp_a hp_b hp_lambda S value        variational denominator, scipy digamma
  det     id value                              numpy.linalg.det
  pdf     id x(d) value                         multivariate_normal.logpdf / ln 10
  mix     id K d then K times: weight mu(d) sigma(d*d)   (weights sum to 1)
  mixpt   id x(d) value                         logsumexp(ln w + logpdf) / ln 10
  marg    id a x(d) value                       log10 of the mixture density averaged
                                                over a standard-normal annotation a (quad)
  onedim  id a x(d) value                       the one-dimensional culprit density with
                                                the variance as the scale
"""
import math
import os

import numpy as np
from scipy import integrate, special, stats
from scipy.special import logsumexp

rng = np.random.default_rng(20240611)
out = []


def f(v):
    return "\t".join(repr(float(x)) for x in np.ravel(v))


def random_spd(d):
    a = rng.normal(size=(d, d))
    s = a @ a.T / d + 0.5 * np.eye(d)
    return s * rng.uniform(0.3, 3.0)


gid = 0
for d in range(1, 13):
    for _ in range(3):
        mu = rng.normal(scale=2.0, size=d)
        sigma = random_spd(d)
        out.append(f"gauss\t{gid}\t{d}\t{f(mu)}\t{f(sigma)}")
        out.append(f"inv\t{gid}\t{f(np.linalg.inv(sigma))}")
        sign, logdet = np.linalg.slogdet(sigma)
        out.append(f"denom\t{gid}\t{-(d / 2) * math.log10(2 * math.pi) - 0.5 * logdet / math.log(10)!r}")
        hp_a = d + rng.uniform(0.5, 40.0)
        hp_b = rng.uniform(0.5, 1000.0)
        hp_lambda = rng.uniform(0.001, 500.0)
        total = hp_lambda + rng.uniform(1.0, 5000.0)
        dsum = sum(special.digamma((hp_a - i) * 0.5) for i in range(d))
        e = (dsum - logdet + d * math.log(2)) * 0.5
        vb = (-d / (hp_b * 2) + (e + (special.digamma(hp_lambda) - special.digamma(total)))) / math.log(10)
        out.append(f"vb\t{gid}\t{hp_a!r}\t{hp_b!r}\t{hp_lambda!r}\t{total!r}\t{vb!r}")
        out.append(f"det\t{gid}\t{np.linalg.det(sigma)!r}")
        for _ in range(3):
            x = mu + rng.normal(scale=1.5, size=d)
            lp = stats.multivariate_normal(mu, sigma).logpdf(x) / math.log(10)
            out.append(f"pdf\t{gid}\t{f(x)}\t{lp!r}")
        gid += 1

mid = 0
for d, k in ((1, 2), (2, 3), (3, 4), (6, 8)):
    w = rng.dirichlet(np.ones(k))
    comps = [(rng.normal(scale=1.5, size=d), random_spd(d)) for _ in range(k)]
    fields = [str(mid), str(k), str(d)]
    for wk, (m, s) in zip(w, comps):
        fields += [repr(float(wk)), f(m), f(s)]
    out.append("mix\t" + "\t".join(fields))

    def log_density(x):
        return logsumexp([math.log(wk) + stats.multivariate_normal(m, s).logpdf(x) for wk, (m, s) in zip(w, comps)])

    for _ in range(4):
        x = comps[rng.integers(k)][0] + rng.normal(size=d)
        out.append(f"mixpt\t{mid}\t{f(x)}\t{log_density(x) / math.log(10)!r}")
    for _ in range(2 if d > 1 else 1):
        x = comps[rng.integers(k)][0] + rng.normal(size=d) * 0.5
        a = int(rng.integers(d))

        def integrand(z):
            y = x.copy()
            y[a] = z
            return stats.norm.pdf(z) * math.exp(log_density(y))

        value, _ = integrate.quad(integrand, -12, 12, epsabs=0, epsrel=1e-10, limit=200)
        out.append(f"marg\t{mid}\t{a}\t{f(x)}\t{math.log10(value)!r}")
    for _ in range(3):
        x = comps[rng.integers(k)][0] + rng.normal(size=d)
        a = int(rng.integers(d))
        v = []
        for wk, (m, s) in zip(w, comps):
            var = s[a, a]
            z = (x[a] - m[a]) / var
            v.append(math.log10(wk) - 0.5 * math.log10(math.e) * z * z - math.log10(math.sqrt(2 * math.pi) * var))
        vmax = max(v)
        out.append(f"onedim\t{mid}\t{a}\t{f(x)}\t{vmax + math.log10(sum(10 ** (t - vmax) for t in v))!r}")
    mid += 1

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "gaussian_oracle.tsv"), "w") as fh:
    fh.write("\n".join(out) + "\n")
