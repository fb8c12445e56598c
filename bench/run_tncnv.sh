#!/usr/bin/env bash
# Times TNcnv's modelling (the close step, one thread) on planted data of about
# 200,000 targets and 20,000 het sites with the default MCMC counts, scores its
# segments against the plant, and runs PSCBS (r-cran-pscbs,
# segmentByPairedPSCBS) on the same copy ratios and allele fractions beside it.
# PURITY is one purity or a quoted list; by default both of the plant, 1.0 and
# 0.7. The scorer prints both minor-allele figures (strict, and with a planted
# 0 or 0.5 held at the open range's edge) and each miss of an inside truth.
#   bench/run_tncnv.sh [BUILD_DIR] [TARGETS] [SITES] [PURITY...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
TARGETS=${2:-200000}
SITES=${3:-20000}
PURITIES=${4:-1.0 0.7}
ninja -C "$BUILD_DIR" TNcnvCloseTiming >/dev/null
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
PER=$((TARGETS / 4))
EVERY=$((TARGETS / SITES))
for PURITY in $PURITIES; do
  OUT=$ROOT/$PURITY
  mkdir -p "$OUT"
  "$BUILD_DIR"/bench/TNcnvCloseTiming "$TARGETS" "$SITES" "$PURITY" "$OUT"
  python3 bench/score_tncnv.py "$OUT" ours "$OUT/out.seg" "$PER" "$EVERY"
  if Rscript -e 'suppressMessages(library(PSCBS))' >/dev/null 2>&1; then
    Rscript - "$OUT" <<'RS'
suppressMessages(library(PSCBS))
dir <- commandArgs(trailingOnly = TRUE)[1]
d <- read.delim(file.path(dir, "pscbs_input.tsv"))
d$chromosome <- as.integer(d$chromosome)
# Every site is heterozygous in the normal by construction; without these
# genotypes PSCBS calls them from betaN alone, which fails on some plants.
d$muN <- ifelse(is.na(d$betaN), NA, 1 / 2)
t <- system.time(fit <- segmentByPairedPSCBS(d, seed = 42, verbose = FALSE))
cat(sprintf("PSCBS segmentByPairedPSCBS: %.2f s\n", t[["elapsed"]]))
write.table(getSegments(fit), file.path(dir, "pscbs.seg"), sep = "\t", quote = FALSE, row.names = FALSE)
RS
    python3 bench/score_tncnv.py "$OUT" pscbs "$OUT/pscbs.seg" "$PER" "$EVERY"
  else
    echo "PSCBS not installed (r-cran-pscbs): peer skipped"
  fi
done
