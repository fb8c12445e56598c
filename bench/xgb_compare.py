#!/usr/bin/python3
# The germline trainer against xgboost on DNAModelTrain's data files:
#   bench/xgb_compare.py MAT_STEM TRAIN_LOG THREADS
# MAT_STEM is the output path of a DNAModelTrain run with --out_mat true
# (its .SNP.train, .SNP.valid, ... files with their .weight files); TRAIN_LOG
# the standard error of a training run on the same calls. For SNP and INDEL:
# xgboost (multi:softprob, hist, lossguide, max_leaves 21, eta 0.05,
# subsample 0.8, colsample_bytree 0.6, the built-in min_child_weight, alpha,
# lambda and max_depth of each model, the same weights, early stopping on the
# validation file after the same number of rounds) and ours (read from the
# log): best validation multi_logloss and multi_error, iterations, training
# seconds, and xgboost's seconds for as many iterations as ours ran.
import re
import sys
import time

import numpy as np
import xgboost as xgb

CATEGORICAL = None  # filled per model from the feature names when known


def load(path):
    data = np.genfromtxt(path, delimiter=",", dtype=np.float64)
    if data.ndim == 1:
        data = data.reshape(1, -1)
    weights = np.loadtxt(path + ".weight", dtype=np.float64, ndmin=1)
    return data[:, 1:], data[:, 0].astype(int), weights


def ours(log):
    """Per model (SNP, then INDEL): best valid metrics, iterations, seconds."""
    models, current = [], None
    for line in open(log):
        m = re.match(r"Training: Iteration:(\d+), valid (\S+) : (\S+)", line)
        if m:
            if int(m.group(1)) == 0 and m.group(2) == "multi_logloss":
                current = {"valid": {}, "best": {}}
                models.append(current)
            current["valid"].setdefault(int(m.group(1)), {})[m.group(2)] = float(m.group(3))
        m = re.match(r"Early stopping at iteration (\d+), the best iteration round is (\d+)", line)
        if m and current is not None:
            current["best_iteration"] = int(m.group(2))
        m = re.match(r"Training: ([\d.]+) seconds elapsed, finished iteration (\d+)", line)
        if m and current is not None:
            current["seconds"] = float(m.group(1))
            current["iterations"] = int(m.group(2)) + 1
    for model in models:
        # Without an early stop (a run that stopped for lack of progress) the
        # kept model is the last iteration.
        model["stopped_early"] = "best_iteration" in model
        best = model.get("best_iteration", max(model["valid"]))
        model["best"] = model["valid"][best]
        model["best_iteration"] = best
        low = min(model["valid"], key=lambda i: model["valid"][i]["multi_logloss"])
        model["lowest"] = (low, model["valid"][low])
    return models


def main():
    stem, log, threads = sys.argv[1], sys.argv[2], int(sys.argv[3])
    mine = ours(log)
    for index, kind in enumerate(["SNP", "INDEL"]):
        xt, yt, wt = load(f"{stem}.{kind}.train")
        xv, yv, wv = load(f"{stem}.{kind}.valid")
        dtrain = xgb.DMatrix(xt, label=yt, weight=wt, missing=np.nan)
        dvalid = xgb.DMatrix(xv, label=yv, weight=wv, missing=np.nan)
        params = {"objective": "multi:softprob", "num_class": 4, "tree_method": "hist", "grow_policy": "lossguide",
                  "max_leaves": 21, "max_depth": 7 if kind == "INDEL" else 0, "eta": 0.05, "subsample": 0.8,
                  "colsample_bytree": 0.6, "min_child_weight": 1 if kind == "INDEL" else 10,
                  "alpha": 1.3 if kind == "INDEL" else 0.5, "lambda": 3 if kind == "INDEL" else 0.07,
                  "max_bin": 255, "nthread": threads, "seed": 2019, "eval_metric": ["merror", "mlogloss"]}
        m = mine[index] if index < len(mine) else None
        rounds = 10000
        stopping = 1000
        if m is not None and m["stopped_early"] and m["iterations"] - 1 - m["best_iteration"] > 0:
            stopping = m["iterations"] - 1 - m["best_iteration"]
        history = {}
        start = time.time()
        booster = xgb.train(params, dtrain, rounds, evals=[(dvalid, "valid")], early_stopping_rounds=stopping,
                            evals_result=history, verbose_eval=False)
        seconds = time.time() - start
        losses = history["valid"]["mlogloss"]
        errors = history["valid"]["merror"]
        best = int(np.argmin(losses))
        print(f"{kind}: rows train {len(yt)} valid {len(yv)}")
        print(f"{kind}: xgboost best valid multi_logloss {losses[best]:.6f} multi_error {errors[best]:.6f} "
              f"at iteration {best}, {len(losses)} iterations in {seconds:.2f} s")
        if m is None:
            print(f"{kind}: no training of ours in the log")
            continue
        b = m["best"]
        low, lb = m["lowest"]
        print(f"{kind}: ours    best valid multi_logloss {lb['multi_logloss']:.6f} multi_error {lb['multi_error']:.6f} "
              f"at iteration {low}; kept model (iteration {m['best_iteration']}) {b['multi_logloss']:.6f} "
              f"{b['multi_error']:.6f}; {m['iterations']} iterations in {m['seconds']:.2f} s")
        ratio = lb["multi_logloss"] / losses[best]
        print(f"{kind}: logloss ours/xgboost {ratio:.4f} (at most 1.01), multi_error ours-xgboost "
              f"{lb['multi_error'] - errors[best]:+.6f} (at most +0.002)")
        start = time.time()
        xgb.train(params, dtrain, m["iterations"])
        same = time.time() - start
        print(f"{kind}: xgboost {m['iterations']} iterations at {threads} threads {same:.2f} s; "
              f"ours/xgboost time {m['seconds'] / same:.2f} (at most 1)")


if __name__ == "__main__":
    main()
