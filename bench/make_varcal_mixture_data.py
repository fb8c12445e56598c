#!/usr/bin/python3
"""Writes points drawn from a random Gaussian mixture, for the recalibration
mixture's fit-quality check and speed bench:
  make_varcal_mixture_data.py DIMS COMPONENTS TRAIN_N HELDOUT_N SEED TRAIN_OUT HELDOUT_OUT
Means are uniform in [-3, 3] per coordinate, covariances random (eigenvalues
between about 0.05 and 1.5, random orientation), weights from a Dirichlet(2):
clusters of different sizes and shapes that overlap in places, on the scale
of z-scored annotations. One row of DIMS numbers per point; HELDOUT_N 0
writes no held-out file.
"""
import sys

import numpy as np

dims, comps, n_train, n_held, seed = (int(v) for v in sys.argv[1:6])
train_out, held_out = sys.argv[6], sys.argv[7]
rng = np.random.default_rng(seed)
weights = rng.dirichlet(np.full(comps, 2.0))
means = rng.uniform(-3, 3, size=(comps, dims))
chols = []
for _ in range(comps):
    q, _ = np.linalg.qr(rng.normal(size=(dims, dims)))
    eig = rng.uniform(0.05, 1.5, size=dims)
    chols.append(q @ np.diag(np.sqrt(eig)))


def draw(n):
    labels = rng.choice(comps, size=n, p=weights)
    z = rng.normal(size=(n, dims))
    x = np.empty((n, dims))
    for k in range(comps):
        sel = labels == k
        x[sel] = means[k] + z[sel] @ chols[k].T
    return x


np.savetxt(train_out, draw(n_train), fmt="%.9g")
if n_held > 0:
    np.savetxt(held_out, draw(n_held), fmt="%.9g")
