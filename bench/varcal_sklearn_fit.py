#!/usr/bin/python3
"""sklearn's BayesianGaussianMixture with the recalibration mixture's prior
(Dirichlet weights with concentration 0.001, mean precision 1, 20 degrees of
freedom, covariance prior 200 I, mean prior 0), fitted on TRAIN; writes the
natural-log density of each row of SCORE under the fitted mixture (its
weights_, means_ and covariances_, as the recalibration scores with its final
estimate), one a line:
  varcal_sklearn_fit.py TRAIN SCORE COMPONENTS SEED MAX_ITER > scores
Prints the fit and score_samples wall seconds, n_iter_ and the mean of
score_samples (sklearn's own variational score) on standard error.
"""
import sys
import time

import numpy as np
from scipy.special import logsumexp
from scipy.stats import multivariate_normal
from sklearn.mixture import BayesianGaussianMixture

train_path, score_path = sys.argv[1], sys.argv[2]
k, seed, max_iter = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
train = np.loadtxt(train_path, ndmin=2)
score = np.loadtxt(score_path, ndmin=2)
d = train.shape[1]
model = BayesianGaussianMixture(
    n_components=k, covariance_type="full", max_iter=max_iter, random_state=seed,
    weight_concentration_prior_type="dirichlet_distribution", weight_concentration_prior=0.001,
    mean_precision_prior=1.0, degrees_of_freedom_prior=20.0, covariance_prior=200.0 * np.eye(d),
    mean_prior=np.zeros(d))
start = time.perf_counter()
model.fit(train)
fit_seconds = time.perf_counter() - start
start = time.perf_counter()
own = model.score_samples(score)
score_seconds = time.perf_counter() - start
parts = [np.log(w) + multivariate_normal(m, c, allow_singular=True).logpdf(score)
         for w, m, c in zip(model.weights_, model.means_, model.covariances_) if w > 0]
density = logsumexp(np.vstack(parts).reshape(len(parts), -1), axis=0)
np.savetxt(sys.stdout, density, fmt="%.10g")
print(f"fit_seconds {fit_seconds:.3f} score_seconds {score_seconds:.3f} iterations {model.n_iter_} "
      f"converged {int(model.converged_)} score_samples_mean {own.mean():.6f}", file=sys.stderr)
