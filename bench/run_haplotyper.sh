#!/usr/bin/env bash
# The Haplotyper beside freebayes and bcftools on the hard simulated set
# (bench/make_hard_sim.sh: a repeat-rich genome of MB Mb, default 3, with a
# diploid truth of clustered variants, indels up to 50 bases and tandem-repeat
# expansions, about 30x of 2x150 reads from mason_simulator with PCR
# duplicates, bwa mem, duplicates marked), made once under BENCH_DIR (default
# ${TMPDIR:-/tmp}/kestrova-haplotyper-bench) and reused; MB, SEED and DEDUP
# are handed to it.
#
# Speed, the same BAM and region for every caller, each run timed REPS times
# (default 3), the fastest kept, by wall clock and by CPU time:
#   kestrova -t 1 and -t THREADS (default 8) ... --algo Haplotyper
#   freebayes -f ref.fa sim.bam                             (one thread)
#   bcftools mpileup -f ref.fa sim.bam | bcftools call -mv  (one thread)
# with the targets: -t 1 at most freebayes' time per Mb, -t THREADS at least
# 6x faster than -t 1, and the "annotate" timer under 10 % of the -t 1 run.
# Each shard genotypes its regions in order on one engine thread (only
# assembly and large pair-HMM batches go to the pool), so the speed-up needs
# more shards than threads: a genome this small is cut into 64 shards rather
# than the default 1 Mb ones (bench/run_scaling.sh has every caller's figures).
# Checks that -t 1 and -t THREADS wrote the same records.
# Accuracy: the three call sets scored against the truth with
# bench/score_calls.sh (precision, recall and F1 for SNPs and indels), then
# again with the differences that are only another spelling of the same
# haplotypes set apart (bench/haplotype_equivalence.py).
# Run by hand after a build: bench/run_haplotyper.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
REPS=${REPS:-3}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-haplotyper-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_haplotyper: build $K first (scripts/build)" >&2; exit 1; }
command -v freebayes >/dev/null || { echo "run_haplotyper: freebayes not found (scripts/setup)" >&2; exit 1; }
bench/make_hard_sim.sh "$BENCH_DIR"
ref=$BENCH_DIR/ref.fa bam=$BENCH_DIR/sim.bam truth=$BENCH_DIR/truth.vcf.gz
out=$(mktemp -d "${TMPDIR:-/tmp}/run_haplotyper.XXXXXX")
trap 'rm -rf "$out"' EXIT

source bench/seconds.sh
timed() { best_wall_cpu "$1" "$REPS" "$out/time"; }
ours() {  # threads, output
  echo "'$K' -t $1 -r '$ref' -i '$bam' --algo Haplotyper '$2' 2>'$out/log_$1'"
}
freebayes="freebayes -f '$ref' '$bam' | bgzip > '$out/freebayes.vcf.gz'"
bcftools="bcftools mpileup -f '$ref' '$bam' 2>/dev/null | bcftools call -mv -Oz -o '$out/bcftools.vcf.gz' 2>/dev/null"

cat "$bam" "$ref" >/dev/null  # warm the page cache
one=$(timed "$(ours 1 "$out/ours1.vcf.gz")")
many=$(timed "$(ours "$THREADS" "$out/ours$THREADS.vcf.gz")")
fb=$(timed "$freebayes")
bc=$(timed "$bcftools")
mb=$(awk '{ n += $2 } END { printf "%.3f", n / 1e6 }' "$ref.fai")

echo "input: $bam ($(samtools view -c "$bam") reads over $mb Mb); load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-44s %9s %9s %9s %9s\n' "run" "wall s" "cpu s" "wall s/Mb" "cpu s/Mb"
row() {  # label, "wall cpu"
  awk -v l="$1" -v w="${2%% *}" -v c="${2##* }" -v mb="$mb" \
    'BEGIN { printf "%-44s %9.2f %9.2f %9.3f %9.3f\n", l, w, c, w / mb, c / mb }'
}
row "kestrova Haplotyper, 1 thread" "$one"
row "kestrova Haplotyper, $THREADS threads" "$many"
row "freebayes (1 thread)" "$fb"
row "bcftools mpileup | bcftools call -mv" "$bc"
awk -v a="${one%% *}" -v m="${many%% *}" -v t="$THREADS" -v f="${fb%% *}" -v ca="${one##* }" -v cf="${fb##* }" 'BEGIN {
  printf "ours at 1 thread / freebayes per Mb: %.2f by wall clock, %.2f by CPU time (target: at most 1)\n", a / f, ca / cf
  printf "-t %d speed-up over -t 1: %.2fx (target: at least 6x)\n", t, a / m }'
awk '$1 == "annotate:" { a = $8 } $1 == "overall:" { o = $8 }
  END { printf "\"annotate\" timer: %.3f s of %.3f s, %.1f %% (target: under 10 %%)\n", a, o, o ? 100 * a / o : 0 }' \
  "$out/log_1"

cmp -s <(bcftools view -H "$out/ours1.vcf.gz") <(bcftools view -H "$out/ours$THREADS.vcf.gz") ||
  { echo "run_haplotyper: -t 1 and -t $THREADS wrote different records" >&2; exit 1; }
echo "-t 1 and -t $THREADS: identical records"
echo
# Allele-level scores, then the same sets with the differences that only
# spell the same haplotypes otherwise set apart (bench/haplotype_equivalence.py).
scored=()
for caller in "ours1:kestrova Haplotyper" "freebayes:freebayes" "bcftools:bcftools call -mv"; do
  KEEP=1 bench/score_calls.sh "$ref" "$truth" "$out/${caller%%:*}.vcf.gz" "" "${caller#*:}" 2>"$out/kept" |
    if [[ ${#scored[@]} -eq 0 ]]; then cat; else tail -n +2; fi
  scored+=("$(sed 's/.*kept in //' "$out/kept"):${caller#*:}")
done
for entry in "${scored[@]}"; do
  echo
  bench/haplotype_equivalence.py "$ref" "${entry%%:*}/truth.vcf.gz" "${entry%%:*}/calls.vcf.gz" "${entry#*:}"
  rm -rf "${entry%%:*}"
done
