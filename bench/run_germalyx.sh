#!/usr/bin/env bash
# Germalyx beside the Haplotyper, freebayes and bcftools on the Haplotyper's
# hard simulated set (bench/make_hard_sim.sh, made once under BENCH_DIR,
# default ${TMPDIR:-/tmp}/kestrova-haplotyper-bench, and reused).
#
# Speed: each run timed once, by wall clock and by CPU time:
#   kestrova -t THREADS (default 8) --algo Germalyx, and --algo Haplotyper
#   kestrova -t THREADS with both callers in one run
#   freebayes -f ref.fa sim.bam ; bcftools mpileup | bcftools call -mv
# Checks that the run with both callers wrote the same records as each alone
# and that Germalyx at -t 1 wrote the same records as at -t THREADS.
# Accuracy: the four call sets scored against the truth with
# bench/score_calls.sh (precision, recall and F1 for SNPs and indels).
# Run by hand after a build: bench/run_germalyx.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-haplotyper-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_germalyx: build $K first (scripts/build)" >&2; exit 1; }
command -v freebayes >/dev/null || { echo "run_germalyx: freebayes not found (scripts/setup)" >&2; exit 1; }
bench/make_hard_sim.sh "$BENCH_DIR"
ref=$BENCH_DIR/ref.fa bam=$BENCH_DIR/sim.bam truth=$BENCH_DIR/truth.vcf.gz
out=$(mktemp -d "${TMPDIR:-/tmp}/run_germalyx.XXXXXX")
trap 'rm -rf "$out"' EXIT

source bench/seconds.sh
timed() { best_wall_cpu "$1" 1 "$out/time"; }  # "wall cpu" in seconds of a shell command line
kes="'$K' -r '$ref' -i '$bam'"
mb=$(awk '{ n += $2 } END { printf "%.3f", n / 1e6 }' "$ref.fai")
cat "$bam" "$ref" >/dev/null  # warm the page cache
echo "input: $bam ($(samtools view -c "$bam") reads over $mb Mb); load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-44s %9s %9s %9s\n' "run" "wall s" "cpu s" "wall s/Mb"
row() {  # label, "wall cpu"
  awk -v l="$1" -v w="${2%% *}" -v c="${2##* }" -v mb="$mb" \
    'BEGIN { printf "%-44s %9.2f %9.2f %9.3f\n", l, w, c, w / mb }'
}
row "kestrova Germalyx, $THREADS threads" \
  "$(timed "$kes -t $THREADS --algo Germalyx '$out/germalyx.vcf.gz' 2>/dev/null")"
row "kestrova Haplotyper, $THREADS threads" \
  "$(timed "$kes -t $THREADS --algo Haplotyper '$out/haplotyper.vcf.gz' 2>/dev/null")"
row "kestrova both callers, $THREADS threads" \
  "$(timed "$kes -t $THREADS --algo Haplotyper '$out/both_h.vcf.gz' --algo Germalyx '$out/both_g.vcf.gz' 2>/dev/null")"
row "kestrova Germalyx, 1 thread" "$(timed "$kes -t 1 --algo Germalyx '$out/germalyx1.vcf.gz' 2>/dev/null")"
row "freebayes (1 thread)" "$(timed "freebayes -f '$ref' '$bam' | bgzip > '$out/freebayes.vcf.gz'")"
row "bcftools mpileup | bcftools call -mv" \
  "$(timed "bcftools mpileup -f '$ref' '$bam' 2>/dev/null | bcftools call -mv -Oz -o '$out/bcftools.vcf.gz' 2>/dev/null")"

same() {  # a, b, what
  if cmp -s <(bcftools view -H "$1") <(bcftools view -H "$2"); then echo "$3: identical records"
  else echo "run_germalyx: $3: different records" >&2; exit 1; fi
}
same "$out/germalyx.vcf.gz" "$out/both_g.vcf.gz" "Germalyx alone and beside the Haplotyper"
same "$out/haplotyper.vcf.gz" "$out/both_h.vcf.gz" "Haplotyper alone and beside Germalyx"
same "$out/germalyx.vcf.gz" "$out/germalyx1.vcf.gz" "Germalyx at -t $THREADS and -t 1"
echo
first=1
for caller in "germalyx:kestrova Germalyx" "haplotyper:kestrova Haplotyper" "freebayes:freebayes" \
              "bcftools:bcftools call -mv"; do
  bench/score_calls.sh "$ref" "$truth" "$out/${caller%%:*}.vcf.gz" "" "${caller#*:}" |
    if ((first)); then cat; else tail -n +2; fi
  first=0
done
