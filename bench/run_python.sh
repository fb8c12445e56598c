#!/usr/bin/env bash
# Times kestrova's Python algorithm against pysam on one computation: per
# 1000-base window, the reads starting in it and the summed depth over it
# (bench/window_coverage.py through `kestrova --algo Python`, against
# bench/window_coverage_pysam.py: fetch plus count_coverage). The input is
# chr3 (10 Mb) of the generated reads of bench/make_read_bam.py with PAIRS
# read pairs (default 6000000, so chr3 holds about 2 million reads, 30x),
# made once under BENCH_DIR (default ${TMPDIR:-/tmp}/kestrova-python-bench)
# and reused. kestrova runs with 1 and THREADS (default 8) threads; the two
# outputs must equal pysam's. Targets: at most pysam's time at 1 thread, at
# most half of it at THREADS. Each time is the best of RUNS runs (default 3).
# Run by hand after a build: bench/run_python.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
RUNS=${RUNS:-3}
PAIRS=${PAIRS:-6000000}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-python-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_python: build $K first (scripts/build)" >&2; exit 1; }
command -v samtools >/dev/null || { echo "run_python: samtools not found (scripts/setup)" >&2; exit 1; }

mkdir -p "$BENCH_DIR"
out=$(mktemp -d "${TMPDIR:-/tmp}/run_python.XXXXXX")
trap 'rm -rf "$out"' EXIT

source bench/seconds.sh
source bench/generated_bam.sh

make_generated_bam "$PAIRS"
in=$BENCH_DIR/chr3_$PAIRS.bam
if [[ ! -s $in.bai ]]; then
  samtools view -@"$THREADS" -b -o "$in" "$BENCH_DIR/in_$PAIRS.bam" chr3
  samtools index "$in"
fi
cat "$in" >/dev/null  # warm the page cache for both sides

ours() {
  "$K" -t "$1" -r "$BENCH_DIR/ref.fa" -i "$in" --interval chr3 --temp_dir "$out" \
    --algo Python bench/window_coverage.py Coverage "$out/ours_$1.tsv" 2>"$out/ours_$1.log"
}
one=$(best_of ours 1)
many=$(best_of ours "$THREADS")
peer=$(best_of /usr/bin/python3 bench/window_coverage_pysam.py "$in" chr3 1000 "$out/pysam.tsv")

for t in 1 "$THREADS"; do
  cmp -s "$out/ours_$t.tsv" "$out/pysam.tsv" || { echo "run_python: -t $t output differs from pysam's" >&2; exit 1; }
done
echo "input: $in ($(stat -c %s "$in") bytes, $(samtools view -c "$in") reads), windows: $(wc -l <"$out/pysam.tsv")"
printf '%-44s %10s\n' "run (best of $RUNS)" "seconds"
printf '%-44s %10.2f\n' "kestrova Python, 1 thread" "$one"
printf '%-44s %10.2f\n' "kestrova Python, $THREADS threads" "$many"
printf '%-44s %10.2f\n' "pysam fetch + count_coverage" "$peer"
awk -v a="$one" -v b="$many" -v p="$peer" 'BEGIN {
  printf "ratio 1 thread/pysam: %.3f (target: at most 1)\n", a / p
  printf "ratio %s threads/pysam: %.3f (target: at most 0.5)\n", "'"$THREADS"'", b / p }'
echo "outputs of both thread counts: identical to pysam's"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
