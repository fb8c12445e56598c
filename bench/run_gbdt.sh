#!/usr/bin/env bash
# Rows per second of the LightGBM-format predictor against xgboost's
# inplace_predict (python3-xgboost), both on one thread, raw scores of ROWS
# rows (default 1,000,000) of 76 features with one 4-class model of 1,000
# iterations of at most 21 leaves: xgboost trains it, make_gbdt_models.py
# writes the same trees as LightGBM text, and our predictor must first give
# xgboost's raw scores on 1,000 check rows. Rates are per second of CPU time.
# Run by hand after a build: bench/run_gbdt.sh [WORK_DIR]   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
ROWS=${ROWS:-1000000}
BIN=$BUILD_DIR/bench/GbdtPredictBench
[[ -x $BIN ]] || { echo "run_gbdt: build $BIN first (scripts/build)" >&2; exit 1; }
work=${1:-}
if [[ -z $work ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
if [[ ! -s $work/lgb.txt ]]; then
  echo "run_gbdt: training the xgboost model (several minutes)" >&2
  /usr/bin/python3 bench/make_gbdt_models.py make "$work"
fi
"$BIN" "$work/lgb.txt" "$work/check.tsv" "$ROWS"
/usr/bin/python3 bench/make_gbdt_models.py time "$work" "$ROWS"
