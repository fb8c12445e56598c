#!/usr/bin/env python3
"""Trains a 4-class xgboost model of 1,000 iterations of at most 21 leaves on
76 features (the germline model's shape), writes it as xgboost JSON and the
same trees as LightGBM model text, and a check table of rows with xgboost's
raw scores; or times xgboost's single-threaded inplace_predict on such a model.

  make_gbdt_models.py make DIR [ITERATIONS]   DIR/xgb.json, DIR/lgb.txt, DIR/check.tsv
  make_gbdt_models.py time DIR ROWS           prints "xgboost rows/s N"

Feature values are multiples of 1/1024 in [0, 1), so float32 (xgboost's
feature type) holds them exactly and "x < c" in float32 is "x <= the double
just below c" in LightGBM's rule.
"""
import json
import sys
import time

import numpy as np
import xgboost as xgb

FEATURES, CLASSES, LEAVES = 76, 4, 21


def rows(n, seed):
    rng = np.random.default_rng(seed)
    return (np.floor(rng.random((n, FEATURES)) * 1024) / 1024).astype(np.float32)


def make(out, iterations):
    x = rows(4000, 1)
    rng = np.random.default_rng(2)
    w = rng.normal(size=(FEATURES, CLASSES))
    y = np.argmax(x @ w + rng.normal(scale=1.5, size=(len(x), CLASSES)), axis=1)
    params = {"objective": "multi:softprob", "num_class": CLASSES, "tree_method": "hist",
              "grow_policy": "lossguide", "max_depth": 0, "max_leaves": LEAVES,
              "min_child_weight": 0, "eta": 0.05, "nthread": 4, "seed": 3}
    booster = xgb.train(params, xgb.DMatrix(x, label=y), num_boost_round=iterations)
    booster.save_model(f"{out}/xgb.json")
    model = json.loads(booster.save_raw("json"))
    write_lightgbm(model, f"{out}/lgb.txt")
    check = rows(1000, 4)
    base = float(model["learner"]["learner_model_param"]["base_score"])
    margins = booster.inplace_predict(check, predict_type="margin") - base
    with open(f"{out}/check.tsv", "w") as f:
        for r, m in zip(check, margins):
            f.write("\t".join(repr(float(v)) for v in r) + "\t" +
                    "\t".join(repr(float(v)) for v in m) + "\n")


def write_lightgbm(model, path):
    trees = model["learner"]["gradient_booster"]["model"]["trees"]
    info = model["learner"]["gradient_booster"]["model"]["tree_info"]
    assert all(c == i % CLASSES for i, c in enumerate(info)), "trees are not iteration-major"
    blocks = []
    for i, t in enumerate(trees):
        left, right = t["left_children"], t["right_children"]
        cond, feat, dleft = t["split_conditions"], t["split_indices"], t["default_left"]
        # Internal nodes and leaves are numbered apart, each in xgboost's
        # order, so children still lie below their parents.
        inner = [n for n in range(len(left)) if left[n] != -1]
        leaves = [n for n in range(len(left)) if left[n] == -1]
        inner_id = {n: k for k, n in enumerate(inner)}
        leaf_id = {n: k for k, n in enumerate(leaves)}
        ref = lambda n: inner_id[n] if n in inner_id else ~leaf_id[n]
        thresholds = [np.nextafter(np.float64(np.float32(cond[n])), -np.inf) for n in inner]
        lines = [f"Tree={i}", f"num_leaves={len(leaves)}", "num_cat=0",
                 "split_feature=" + " ".join(str(feat[n]) for n in inner),
                 "threshold=" + " ".join(repr(float(v)) for v in thresholds),
                 # missing type NaN, default side as xgboost's
                 "decision_type=" + " ".join(str(8 | (2 if dleft[n] else 0)) for n in inner),
                 "left_child=" + " ".join(str(ref(left[n])) for n in inner),
                 "right_child=" + " ".join(str(ref(right[n])) for n in inner),
                 "leaf_value=" + " ".join(repr(float(np.float32(cond[n]))) for n in leaves),
                 "shrinkage=1"]
        blocks.append("\n".join(lines) + "\n")
    head = ["tree", "version=v3", f"num_class={CLASSES}", f"num_tree_per_iteration={CLASSES}",
            "label_index=0", f"max_feature_idx={FEATURES - 1}",
            f"objective=multiclass num_class:{CLASSES}",
            "feature_names=" + " ".join(f"f{k}" for k in range(FEATURES)),
            "feature_infos=" + " ".join(["[0:1]"] * FEATURES), ""]
    with open(path, "w") as f:
        f.write("\n".join(head) + "\n" + "\n".join(blocks) + "\nend of trees\n")


def time_xgboost(out, n):
    booster = xgb.Booster(model_file=f"{out}/xgb.json")
    booster.set_param({"nthread": 1})
    x = rows(n, 5)
    booster.inplace_predict(x[:1000], predict_type="margin")  # warm-up
    start = time.process_time()
    booster.inplace_predict(x, predict_type="margin")
    seconds = time.process_time() - start
    print(f"xgboost rows/s {n / seconds:.0f}")


if __name__ == "__main__":
    if len(sys.argv) in (3, 4) and sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]) if len(sys.argv) == 4 else 1000)
    elif len(sys.argv) == 4 and sys.argv[1] == "time":
        time_xgboost(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)
