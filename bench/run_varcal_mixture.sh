#!/usr/bin/env bash
# Speed of the recalibration's Gaussian mixture beside sklearn's
# BayesianGaussianMixture: N points (default 2,000,000) of 6 dimensions from 8
# random components (bench/make_varcal_mixture_data.py), an 8-component model
# trained and every point scored at -t 1 and -t THREADS (default 8), and
# sklearn's fit plus score_samples on the same points with the same prior and
# iteration limit (MAX_ITER, default 150). Prints each wall time and iteration
# count, our -t THREADS time over sklearn's, and -t 1 over -t THREADS, with the
# load average (other work on the machine skews every ratio).
# Run by hand after a build: bench/run_varcal_mixture.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
N=${N:-2000000} THREADS=${THREADS:-8} MAX_ITER=${MAX_ITER:-150} SEED=${SEED:-1}
BIN=$BUILD_DIR/bench/VarcalMixtureFit
[[ -x $BIN ]] || { echo "run_varcal_mixture: build $BIN first (scripts/build)" >&2; exit 1; }
/usr/bin/python3 -c 'import sklearn' 2>/dev/null || { echo "run_varcal_mixture: python3-sklearn not found (scripts/setup)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/run_varcal_mixture.XXXXXX")
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 bench/make_varcal_mixture_data.py 6 8 "$N" 0 7 "$work/points.txt" -
# Both sides are timed from training to the last score, without reading the
# points; the whole processes' wall times are printed beside.
field() { awk -v k="$1" '{ for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1) }' "$2"; }
# The whole process's wall seconds of a command whose output goes to $out and
# its standard error to $err.
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >"$out" 2>"$err"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
ours() {  # threads -> "train+score seconds, iterations, process seconds"
  local t out=$work/ours_$1.txt err=$work/ours_$1.log
  t=$(timed "$BIN" -t "$1" -k 8 -s "$SEED" --max_iter "$MAX_ITER" "$work/points.txt" "$work/points.txt")
  echo "$(awk -v a="$(field train_seconds "$err")" -v b="$(field score_seconds "$err")" \
          'BEGIN { printf "%.3f", a + b }') $(field iterations "$err") $t"
}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
read -r one one_iter one_proc < <(ours 1)
read -r many many_iter many_proc < <(ours "$THREADS")
cmp -s "$work/ours_1.txt" "$work/ours_$THREADS.txt" || echo "run_varcal_mixture: -t 1 and -t $THREADS scores differ" >&2
sk=$(out=$work/sklearn.txt err=$work/sklearn.log
     timed /usr/bin/python3 bench/varcal_sklearn_fit.py "$work/points.txt" "$work/points.txt" 8 "$SEED" "$MAX_ITER")
sk_iter=$(field iterations "$work/sklearn.log")
sk_fit=$(awk -v a="$(field fit_seconds "$work/sklearn.log")" -v b="$(field score_seconds "$work/sklearn.log")" \
           'BEGIN { printf "%.3f", a + b }')

printf "%-32s %10s %10s %12s\n" "$N points, 6 dims, 8 comps" "train+score" "iterations" "process wall"
printf "%-32s %10s %10s %12s\n" "kestrova mixture -t 1" "$one" "$one_iter" "$one_proc"
printf "%-32s %10s %10s %12s\n" "kestrova mixture -t $THREADS" "$many" "$many_iter" "$many_proc"
printf "%-32s %10s %10s %12s\n" "sklearn fit + score_samples" "$sk_fit" "$sk_iter" "$sk"
echo "load average before and after: $load_before / $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v a="$many" -v b="$sk_fit" -v c="$one" -v t="$THREADS" 'BEGIN {
  printf "kestrova -t %d / sklearn: %.3fx   -t 1 / -t %d: %.2fx\n", t, a / b, t, c / a }'
