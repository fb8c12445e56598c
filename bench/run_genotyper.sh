#!/usr/bin/env bash
# The Genotyper beside bcftools on simulated reads with planted SNPs and indels
# (bench/make_sim_bam.sh: by default the first Mb of b37 chr17 at about 30x,
# 2x150 reads aligned with bwa mem, duplicates marked), made once under
# BENCH_DIR (default ${TMPDIR:-/tmp}/kestrova-genotyper-bench) and reused;
# REF (a FASTA, or random:MB for MB Mb of random bases), SEED, PAIRS and MAX_INDEL are
# handed to it.
#
# Speed: seconds per Mb of reference per thread of
#   kestrova -t 1 and -t THREADS (default 8) ... --algo Genotyper --var_type both
#   bcftools mpileup -f ref.fa sim.bam | bcftools call -mv   (one thread)
# by wall clock (seconds x threads / Mb) and by CPU time (user + system),
# and our share of bcftools' time (the target is at most 0.5). Each run is
# timed REPS times (default 3), the fastest kept.
# Accuracy: both call sets scored against the truth with bench/score_calls.sh
# (bcftools norm + isec): precision, recall and F1 for SNPs and indels.
# Also checks that -t 1 and -t THREADS wrote the same records.
# Run by hand after a build: bench/run_genotyper.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
REPS=${REPS:-3}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-genotyper-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_genotyper: build $K first (scripts/build)" >&2; exit 1; }
bench/make_sim_bam.sh "$BENCH_DIR" ${REF:+"$REF"}
ref=$BENCH_DIR/ref.fa bam=$BENCH_DIR/sim.bam truth=$BENCH_DIR/truth.vcf.gz
out=$(mktemp -d "${TMPDIR:-/tmp}/run_genotyper.XXXXXX")
trap 'rm -rf "$out"' EXIT

source bench/seconds.sh
timed() { best_wall_cpu "$1" "$REPS" "$out/time"; }
ours() {  # threads, output
  echo "'$K' -t $1 -r '$ref' -i '$bam' --algo Genotyper --var_type both '$2' 2>'$out/log_$1'"
}
theirs="bcftools mpileup -f '$ref' '$bam' 2>/dev/null | bcftools call -mv -Oz -o '$out/bcftools.vcf.gz' 2>/dev/null"

cat "$bam" "$ref" >/dev/null  # warm the page cache
one=$(timed "$(ours 1 "$out/ours1.vcf.gz")")
many=$(timed "$(ours "$THREADS" "$out/ours$THREADS.vcf.gz")")
peer=$(timed "$theirs")
mb=$(awk '{ n += $2 } END { printf "%.3f", n / 1e6 }' "$ref.fai")

echo "input: $bam ($(samtools view -c "$bam") reads over $mb Mb)"
printf '%-44s %9s %9s %13s %13s\n' "run" "wall s" "cpu s" "wall s/Mb/thr" "cpu s/Mb"
row() {  # label, threads, "wall cpu"
  awk -v l="$1" -v t="$2" -v w="${3%% *}" -v c="${3##* }" -v mb="$mb" \
    'BEGIN { printf "%-44s %9.2f %9.2f %13.3f %13.3f\n", l, w, c, w * t / mb, c / mb }'
}
row "kestrova Genotyper, 1 thread" 1 "$one"
row "kestrova Genotyper, $THREADS threads" "$THREADS" "$many"
row "bcftools mpileup | bcftools call -mv" 1 "$peer"
awk -v a="${one%% *}" -v m="${many%% *}" -v t="$THREADS" -v b="${peer%% *}" -v ca="${one##* }" -v cb="${peer##* }" 'BEGIN {
  printf "ours / bcftools per Mb per thread: %.2f at 1 thread, %.2f at %d threads; by CPU time %.2f (target: at most 0.5)\n",
    a / b, m * t / b, t, ca / cb }'

cmp -s <(bcftools view -H "$out/ours1.vcf.gz") <(bcftools view -H "$out/ours$THREADS.vcf.gz") ||
  { echo "run_genotyper: -t 1 and -t $THREADS wrote different records" >&2; exit 1; }
echo "-t 1 and -t $THREADS: identical records"
echo
bench/score_calls.sh "$ref" "$truth" "$out/ours1.vcf.gz" "" "kestrova Genotyper"
bench/score_calls.sh "$ref" "$truth" "$out/bcftools.vcf.gz" "" "bcftools call -mv" | tail -n +2
