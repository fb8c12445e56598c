#!/usr/bin/env bash
# Fit quality of the recalibration's Gaussian mixture beside sklearn's
# BayesianGaussianMixture with the same prior, component count (8) and
# iteration limit: the mean held-out log-likelihood per point (nats) of each,
# for SEEDS (default 1 to 5), on
#   - three random mixtures of 8 components in 2, 4 and 6 dimensions
#     (bench/make_varcal_mixture_data.py), N training and N held-out points
#     (default 50,000 each);
#   - the z-scored QD, MQ, FS, SOR, MQRankSum and ReadPosRankSum of the
#     Haplotyper's calls at truth sites of the hard simulated set
#     (bench/make_hard_sim.sh in HARD_DIR), rows with a missing value dropped,
#     odd rows for training and even rows held out.
# Prints per data set and seed both means and ours minus sklearn's, then per
# data set the lowest and the mean difference.
# Run by hand after a build: bench/varcal_fit_quality.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
N=${N:-50000} SEEDS=${SEEDS:-1 2 3 4 5} THREADS=${THREADS:-8} MAX_ITER=${MAX_ITER:-150}
HARD_DIR=${HARD_DIR:-${TMPDIR:-/tmp}/kestrova-haplotyper-bench}
BIN=$BUILD_DIR/bench/VarcalMixtureFit K=$BUILD_DIR/kestrova
[[ -x $BIN && -x $K ]] || { echo "varcal_fit_quality: build $BIN and $K first (scripts/build)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/varcal_fit_quality.XXXXXX")
trap 'rm -rf "$work"' EXIT

sets=()
for dims in 2 4 6; do
  /usr/bin/python3 bench/make_varcal_mixture_data.py "$dims" 8 "$N" "$N" "$((100 + dims))" \
    "$work/mix$dims.train" "$work/mix$dims.held"
  sets+=("mix$dims")
done

bench/make_hard_sim.sh "$HARD_DIR" >&2
calls=$work/hard.vcf.gz
"$K" -t "$THREADS" -r "$HARD_DIR/ref.fa" -i "$HARD_DIR/sim.bam" --algo Haplotyper "$calls" 2>"$work/hard.log"
bcftools isec -n=2 -w1 -c none -Oz -o "$work/hard_truth_sites.vcf.gz" "$calls" "$HARD_DIR/truth.vcf.gz"
bcftools query -f '%INFO/QD\t%INFO/MQ\t%INFO/FS\t%INFO/SOR\t%INFO/MQRankSum\t%INFO/ReadPosRankSum\n' \
  "$work/hard_truth_sites.vcf.gz" | awk -F'\t' '{ for (i = 1; i <= NF; ++i) if ($i == ".") next; print }' \
  >"$work/hard.raw"
/usr/bin/python3 - "$work/hard.raw" "$work/hard.train" "$work/hard.held" <<'PY'
import sys
import numpy as np
x = np.loadtxt(sys.argv[1], ndmin=2)
x = (x - x.mean(axis=0)) / x.std(axis=0)
np.savetxt(sys.argv[2], x[0::2], fmt="%.9g")
np.savetxt(sys.argv[3], x[1::2], fmt="%.9g")
print(f"hard set: {len(x)} calls at truth sites with every annotation", file=sys.stderr)
PY
sets+=("hard")

mean() { awk '{ s += $1 } END { printf "%.6f", s / NR }' "$1"; }
printf "%-6s %5s %12s %12s %10s %6s %6s\n" set seed ours sklearn diff iters skl_it
for s in "${sets[@]}"; do
  for seed in $SEEDS; do
    "$BIN" -t "$THREADS" -k 8 -s "$seed" --max_iter "$MAX_ITER" "$work/$s.train" "$work/$s.held" \
      >"$work/ours.txt" 2>"$work/ours.log"
    /usr/bin/python3 bench/varcal_sklearn_fit.py "$work/$s.train" "$work/$s.held" 8 "$seed" "$MAX_ITER" \
      >"$work/sk.txt" 2>"$work/sk.log"
    ours=$(mean "$work/ours.txt") sk=$(mean "$work/sk.txt")
    it=$(awk '{ for (i = 1; i < NF; ++i) if ($i == "iterations") print $(i + 1) }' "$work/ours.log")
    skit=$(awk '{ for (i = 1; i < NF; ++i) if ($i == "iterations") print $(i + 1) }' "$work/sk.log")
    printf "%-6s %5s %12s %12s %10.4f %6s %6s\n" "$s" "$seed" "$ours" "$sk" "$(awk -v a="$ours" -v b="$sk" 'BEGIN { print a - b }')" "$it" "$skit"
  done
done | tee "$work/table"
awk 'NR > 1 { d[$1] = d[$1] " " $5 } END {
  for (s in d) {
    n = split(d[s], v, " "); lo = v[1]; sum = 0
    for (i = 1; i <= n; ++i) { sum += v[i]; if (v[i] < lo) lo = v[i] }
    printf "%-6s lowest diff %.4f  mean diff %.4f  (nats per point, ours - sklearn)\n", s, lo, sum / n
  }
}' "$work/table"
