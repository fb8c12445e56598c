#!/usr/bin/env bash
# Times VariantEvaluator on a generated call set of RECORDS records (default
# 3000000, SAMPLES samples, default 1) with its comparison set (the dbSNP-like
# sites of bench/make_vcf_calls.py, about three per call) on a random 60 Mb
# reference, all made once under BENCH_DIR (default
# ${TMPDIR:-/tmp}/kestrova-vareval-bench), with THREADS threads (default 8)
# and with 1, beside `bcftools stats eval.vcf.gz comp.vcf.gz` on the same
# files. Prints the times, ours at THREADS over bcftools' (target: at most
# 0.5) and ours at 1 thread over ours at THREADS (target: at least 5), and
# checks that both of our reports are the same.
# Run by hand after a build: bench/run_vareval.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
RECORDS=${RECORDS:-3000000}
SAMPLES=${SAMPLES:-1}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-vareval-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_vareval: build $K first (scripts/build)" >&2; exit 1; }
for tool in samtools bgzip tabix bcftools; do
  command -v $tool >/dev/null || { echo "run_vareval: $tool not found (scripts/setup)" >&2; exit 1; }
done
source bench/seconds.sh

mkdir -p "$BENCH_DIR"
ref=$BENCH_DIR/ref.fa
if [[ ! -s $ref.fai ]]; then
  echo "generating $ref ..." >&2
  /usr/bin/python3 - "$ref" <<'PY'
import random, sys
rng = random.Random(5)
with open(sys.argv[1], "w") as f:
    for i in range(1, 4):
        seq = "".join(rng.choices("ACGT", k=20000000))
        f.write(">chr%d\n" % i)
        for p in range(0, len(seq), 60):
            f.write(seq[p:p + 60] + "\n")
PY
  samtools faidx "$ref"
fi
sets=$BENCH_DIR/sets_${RECORDS}_$SAMPLES
if [[ ! -s $sets/dbsnp.vcf.gz.tbi ]]; then
  echo "generating $sets ..." >&2
  mkdir -p "$sets"
  /usr/bin/python3 bench/make_vcf_calls.py "$ref" "$sets" "$RECORDS" "$SAMPLES"
  for f in calls dbsnp; do
    bgzip -f -@"$THREADS" "$sets/$f.vcf"
    tabix -f -p vcf "$sets/$f.vcf.gz"
  done
fi
eval_vcf=$sets/calls.vcf.gz
comp_vcf=$sets/dbsnp.vcf.gz
tmp=$(mktemp -d "${TMPDIR:-/tmp}/run_vareval.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cat "$eval_vcf" "$comp_vcf" >/dev/null  # warm the page cache

ours() {  # threads
  "$K" -t "$1" -r "$ref" --algo VariantEvaluator --eval "$eval_vcf" --comp "$comp_vcf" "$tmp/report_$1.txt" \
    2>"$tmp/log_$1.txt" || { cat "$tmp/log_$1.txt" >&2; exit 1; }
}
many=$(seconds ours "$THREADS")
one=$(seconds ours 1)
peer=$(seconds sh -c "bcftools stats '$eval_vcf' '$comp_vcf' > '$tmp/stats.txt'")
cmp -s "$tmp/report_1.txt" "$tmp/report_$THREADS.txt" || { echo "run_vareval: reports differ between thread counts" >&2; exit 1; }
echo "load: $(uptime | sed 's/.*load average: //')"
printf '%-40s %10s\n' "run" "seconds"
printf '%-40s %10.2f\n' "VariantEvaluator -t $THREADS" "$many" "VariantEvaluator -t 1" "$one" "bcftools stats eval comp" "$peer"
awk -v m="$many" -v o="$one" -v p="$peer" -v t="$THREADS" 'BEGIN {
  printf "ours -t %d / bcftools: %.3f (target <= 0.5)\n", t, m / p
  printf "ours -t 1 / ours -t %d: %.2f (target >= 5)\n", t, o / m }'
