#!/usr/bin/env python3
"""The random forest of the tumor-normal filter beside its packaged peers.

  tnmodel_forest_peers.py BENCH_BINARY WORK_DIR synthetic [ROWS FEATURES MISSING]
  tnmodel_forest_peers.py BENCH_BINARY WORK_DIR csv TRAIN.csv TEST.csv
  tnmodel_forest_peers.py BENCH_BINARY WORK_DIR speed ROWS FEATURES THREADS

synthetic: ROWS (20000) training and ROWS held-out rows of FEATURES (10)
features, a nonlinear class boundary over the first five, MISSING (0.1) of
the values missing at random. csv: rows "label,f1,...". Both print the
held-out AUC of our 100-tree forest (max depth 15, min sample count 5,
ceil(sqrt(F)) active variables, surrogates; one job per tree on 8 threads),
of sklearn's RandomForestClassifier and of cv2.ml.RTrees with the same
settings (the peers see missing values replaced by the training column's
median: sklearn 1.2 takes no NaN), the out-of-bag errors (ours from the
one-job forest, the like of sklearn's whole-forest figure) and our
importance ranking, and the AUC of sklearn's share of trees voting 1 (our
forest's and cv2's probability) beside its averaged leaf shares, and the
mean AUC of SEEDS (environment, default 5) forests of each. speed:
training seconds of the three at THREADS.
"""
import math
import os
import subprocess
import sys
import time

import cv2
import numpy as np
from sklearn.ensemble import RandomForestClassifier
from sklearn.metrics import roc_auc_score

binary, work, mode = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(work, exist_ok=True)
TREES, DEPTH, MIN_SAMPLES = 100, 15, 5


def synthetic(n, f, missing, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, f)).astype(np.float32)
    score = np.sin(2 * x[:, 0]) + x[:, 1] * x[:, 2] + 0.5 * x[:, 3] ** 2 - x[:, 4]
    y = (score + rng.normal(scale=0.5, size=n) > 0.3).astype(np.float32)
    x[rng.random(size=x.shape) < missing] = np.nan
    return x, y


def write_csv(path, x, y):
    with open(path, "w") as out:
        for row, label in zip(x, y):
            out.write("%d," % label + ",".join("nan" if math.isnan(v) else repr(float(v)) for v in row) + "\n")


def read_csv(path):
    data = np.loadtxt(path, delimiter=",", dtype=np.float32)
    return data[:, 1:], data[:, 0]


def ours(train, test, threads, seed=None):
    probs = os.path.join(work, "ours_probs.txt")
    out = subprocess.check_output([binary, train, test, str(threads), str(TREES), probs] +
                                  ([str(seed)] if seed is not None else []), text=True)
    fields = {l.split()[0]: l.split()[1:] for l in out.splitlines()}
    return float(fields["train_seconds"][0]), float(fields["oob_error"][0]), \
        [float(v) for v in fields["importance"]], np.loadtxt(probs)


def impute(x, medians):
    x = x.copy()
    rows, cols = np.where(np.isnan(x))
    x[rows, cols] = medians[cols]
    return x


def sklearn_forest(x, y, xt, threads, seed=1):
    rf = RandomForestClassifier(n_estimators=TREES, max_depth=DEPTH, min_samples_split=MIN_SAMPLES,
                                max_features="sqrt", oob_score=True, n_jobs=threads, random_state=seed)
    start = time.time()
    rf.fit(x, y)
    seconds = time.time() - start
    # Beside the averaged leaf shares, the share of trees voting for class 1,
    # the probability our forest and cv2's give.
    votes = np.mean([tree.predict(xt) == list(rf.classes_).index(1) for tree in rf.estimators_], axis=0)
    return seconds, 1 - rf.oob_score_, rf.predict_proba(xt)[:, 1], votes


def cv2_forest(x, y, xt):
    rt = cv2.ml.RTrees_create()
    rt.setMaxDepth(DEPTH)
    rt.setMinSampleCount(MIN_SAMPLES)
    rt.setActiveVarCount(int(math.ceil(math.sqrt(x.shape[1]))))
    rt.setCalculateVarImportance(True)
    rt.setTermCriteria((cv2.TERM_CRITERIA_MAX_ITER, TREES, 0))
    var_type = np.zeros(x.shape[1] + 1, dtype=np.uint8)
    var_type[-1] = cv2.ml.VAR_CATEGORICAL
    data = cv2.ml.TrainData_create(x, cv2.ml.ROW_SAMPLE, y.astype(np.int32), varType=var_type)
    start = time.time()
    rt.train(data)
    seconds = time.time() - start
    votes = rt.getVotes(xt, 0)
    labels, counts = votes[0], votes[1:].astype(np.float64)
    positive = list(labels).index(1) if 1 in labels else 0
    return seconds, counts[:, positive] / counts.sum(axis=1)


def accuracy(train, test):
    x, y = read_csv(train)
    xt, yt = read_csv(test)
    _, our_oob_1, importance, _ = ours(train, test, 1)
    our_seconds, _, _, our_probs = ours(train, test, 8)
    medians = np.nanmedian(x, axis=0)
    xi, xti = impute(x, medians), impute(xt, medians)
    _, sk_oob, sk_probs, sk_votes = sklearn_forest(xi, y, xti, 8)
    _, cv_probs = cv2_forest(xi, y, xti)
    auc = {"ours": roc_auc_score(yt, our_probs), "sklearn": roc_auc_score(yt, sk_probs),
           "cv2": roc_auc_score(yt, cv_probs)}
    best = max(auc["sklearn"], auc["cv2"])
    print("rows %d x %d features, held out %d, missing %.3f" % (x.shape[0], x.shape[1], xt.shape[0],
                                                               float(np.isnan(x).mean())))
    print("AUC ours %.4f  sklearn %.4f  cv2 %.4f  ours - best peer %+.4f (goal >= -0.005)" %
          (auc["ours"], auc["sklearn"], auc["cv2"], auc["ours"] - best))
    print("AUC of the share of trees voting 1: ours %.4f  sklearn %.4f  cv2 %.4f" %
          (auc["ours"], roc_auc_score(yt, sk_votes), auc["cv2"]))
    print("OOB error ours %.4f  sklearn %.4f  difference %+.4f (goal within 0.01)" %
          (our_oob_1, sk_oob, our_oob_1 - sk_oob))
    print("importance ranking (most first):", " ".join("f%d" % i for i in np.argsort(importance)[::-1]))
    # One forest's AUC varies with its seed by more than the goal's margin
    # when the held-out rows hold few of one class, so the three are also
    # compared over SEEDS forests each: ours and sklearn seeded 1..SEEDS,
    # cv2 (whose generator restarts from a fixed seed) on the training rows
    # in SEEDS orders.
    seeds = int(os.environ.get("SEEDS", "5"))
    if seeds > 1:
        runs = {"ours": [], "sklearn": [], "sklearn votes": [], "cv2": []}
        for seed in range(1, seeds + 1):
            runs["ours"].append(roc_auc_score(yt, ours(train, test, 8, seed)[3]))
            _, _, probs, votes = sklearn_forest(xi, y, xti, 8, seed)
            runs["sklearn"].append(roc_auc_score(yt, probs))
            runs["sklearn votes"].append(roc_auc_score(yt, votes))
            order = np.random.default_rng(seed).permutation(len(y))
            runs["cv2"].append(roc_auc_score(yt, cv2_forest(xi[order], y[order], xti)[1]))
        mean = {k: float(np.mean(v)) for k, v in runs.items()}
        print("AUC over %d forests each, mean (sd): %s  ours - best peer %+.4f (goal >= -0.005)" % (
            seeds, "  ".join("%s %.4f (%.4f)" % (k, mean[k], float(np.std(v))) for k, v in runs.items()),
            mean["ours"] - max(mean["sklearn"], mean["cv2"])))


if mode == "synthetic":
    n = int(sys.argv[4]) if len(sys.argv) > 4 else 20000
    f = int(sys.argv[5]) if len(sys.argv) > 5 else 10
    missing = float(sys.argv[6]) if len(sys.argv) > 6 else 0.1
    x, y = synthetic(n, f, missing, 1)
    xt, yt = synthetic(n, f, missing, 2)
    write_csv(os.path.join(work, "train.csv"), x, y)
    write_csv(os.path.join(work, "test.csv"), xt, yt)
    print("informative features: f0..f4")
    accuracy(os.path.join(work, "train.csv"), os.path.join(work, "test.csv"))
elif mode == "csv":
    accuracy(sys.argv[4], sys.argv[5])
elif mode == "speed":
    n, f, threads = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
    x, y = synthetic(n, f, 0.0, 3)
    train = os.path.join(work, "speed.csv")
    write_csv(train, x, y)
    our_seconds, _, _, _ = ours(train, train, threads)
    sk_seconds, _, _, _ = sklearn_forest(x, y, x[:10], threads)
    cv_seconds, _ = cv2_forest(x, y, x[:10])
    print("training %d trees on %d x %d: ours -t %d %.2f s  sklearn n_jobs=%d %.2f s  cv2 (1 thread) %.2f s  "
          "ours/sklearn %.2f (goal <= 1)" % (TREES, n, f, threads, our_seconds, threads, sk_seconds, cv_seconds,
                                             our_seconds / sk_seconds))
