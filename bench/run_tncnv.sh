#!/usr/bin/env bash
# Times TNcnv's modelling (the close step, one thread) on planted data of about
# 200,000 targets and 20,000 het sites with the default MCMC counts, scores its
# segments against the plant, and runs PSCBS (r-cran-pscbs,
# segmentByPairedPSCBS) on the same copy ratios and allele fractions beside it.
#   bench/run_tncnv.sh [BUILD_DIR] [TARGETS] [SITES] [PURITY]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
TARGETS=${2:-200000}
SITES=${3:-20000}
PURITY=${4:-1.0}
ninja -C "$BUILD_DIR" TNcnvCloseTiming >/dev/null
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
"$BUILD_DIR"/bench/TNcnvCloseTiming "$TARGETS" "$SITES" "$PURITY" "$OUT"
PER=$((TARGETS / 4))
EVERY=$((TARGETS / SITES))
python3 bench/score_tncnv.py "$OUT" ours "$OUT/out.seg" "$PER" "$EVERY"
if Rscript -e 'suppressMessages(library(PSCBS))' >/dev/null 2>&1; then
  Rscript - "$OUT" <<'RS'
suppressMessages(library(PSCBS))
dir <- commandArgs(trailingOnly = TRUE)[1]
d <- read.delim(file.path(dir, "pscbs_input.tsv"))
d$chromosome <- as.integer(d$chromosome)
t <- system.time(fit <- segmentByPairedPSCBS(d, seed = 42, verbose = FALSE))
cat(sprintf("PSCBS segmentByPairedPSCBS: %.2f s\n", t[["elapsed"]]))
write.table(getSegments(fit), file.path(dir, "pscbs.seg"), sep = "\t", quote = FALSE, row.names = FALSE)
RS
  python3 bench/score_tncnv.py "$OUT" pscbs "$OUT/pscbs.seg" "$PER" "$EVERY"
else
  echo "PSCBS not installed (r-cran-pscbs): peer skipped"
fi
