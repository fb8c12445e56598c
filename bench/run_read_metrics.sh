#!/usr/bin/env bash
# Times the eight read metrics (AlignmentStat, MeanQualityByCycle,
# QualDistribution, GCBias, InsertSizeMetricAlgo, HsMetricAlgo,
# BaseDistributionByCycle, QualityYield) in one kestrova run, with 1 and with
# THREADS threads (default 8), against Picard computing the same tables:
#   PicardCommandLine CollectMultipleMetrics with the seven programs it has
#   for them, plus CollectHsMetrics, which it cannot run in the same pass
# (Picard draws its charts with R as part of its run). The input is one
# generated BAM of PAIRS read pairs (default 1000000) on a random 60 Mb
# reference, with 2000 targets and their baits, made once under BENCH_DIR
# (default ${TMPDIR:-/tmp}/kestrova-metrics-bench) and reused. Prints the times
# and Picard's time over ours at each thread count, and checks that both
# sides counted the same reads and bases (the quality-yield tables agree).
# Run by hand after a build: bench/run_read_metrics.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
PAIRS=${PAIRS:-1000000}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-metrics-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_read_metrics: build $K first (scripts/build)" >&2; exit 1; }
for tool in samtools PicardCommandLine Rscript; do
  command -v $tool >/dev/null || { echo "run_read_metrics: $tool not found (scripts/setup)" >&2; exit 1; }
done

mkdir -p "$BENCH_DIR"
in=$BENCH_DIR/in_$PAIRS.bam
ref=$BENCH_DIR/ref.fa
if [[ ! -s $in.bai ]]; then
  echo "generating $in ..." >&2
  /usr/bin/python3 bench/make_read_bam.py "$BENCH_DIR" "$PAIRS" | samtools view -@"$THREADS" -b -o "$in" -
  samtools faidx "$ref"
  samtools index "$in"
fi
[[ -s $BENCH_DIR/ref.dict ]] || samtools dict -o "$BENCH_DIR/ref.dict" "$ref"
targets=$BENCH_DIR/targets.interval_list
baits=$BENCH_DIR/baits.interval_list
if [[ ! -s $baits ]]; then
  # 2000 targets of 150 to 300 bases spread over the contigs; baits 50 bases wider.
  awk -v seed=11 'BEGIN { srand(seed) }
    { len[NR] = $2; name[NR] = $1; n = NR }
    END {
      print "@HD\tVN:1.6" > T; print "@HD\tVN:1.6" > B
      for (i = 1; i <= n; ++i) { print "@SQ\tSN:" name[i] "\tLN:" len[i] > T; print "@SQ\tSN:" name[i] "\tLN:" len[i] > B }
      for (i = 1; i <= n; ++i) {
        k = int(2000 * len[i] / 60000000)
        for (j = 0; j < k; ++j) {
          s = int((j + rand() * 0.5) * len[i] / k) + 100; e = s + 150 + int(rand() * 150)
          print name[i] "\t" s "\t" e "\t+\tt" i "_" j > T
          print name[i] "\t" s - 50 "\t" e + 50 "\t+\tb" i "_" j > B
        }
      }
    }' T="$targets" B="$baits" "$ref.fai"
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/run_read_metrics.XXXXXX")
trap 'rm -rf "$out"' EXIT

source bench/seconds.sh

ours() {  # threads, output directory
  mkdir -p "$2"
  "$K" -t "$1" -r "$ref" -i "$in" \
    --algo AlignmentStat "$2/aln" --algo MeanQualityByCycle "$2/mq" --algo QualDistribution "$2/qd" \
    --algo GCBias --summary "$2/gc_summary" "$2/gc" --algo InsertSizeMetricAlgo "$2/is" \
    --algo HsMetricAlgo --targets_list "$targets" --baits_list "$baits" "$2/hs" \
    --algo BaseDistributionByCycle "$2/bd" --algo QualityYield "$2/qy" 2>"$2/log"
}
picard() {
  PicardCommandLine CollectMultipleMetrics I="$in" R="$ref" O="$out/picard" PROGRAM=null \
    PROGRAM=CollectAlignmentSummaryMetrics PROGRAM=MeanQualityByCycle PROGRAM=QualityScoreDistribution \
    PROGRAM=CollectGcBiasMetrics PROGRAM=CollectInsertSizeMetrics PROGRAM=CollectBaseDistributionByCycle \
    PROGRAM=CollectQualityYieldMetrics \
    EXTRA_ARGUMENT=MeanQualityByCycle::PF_READS_ONLY=true \
    EXTRA_ARGUMENT=QualityScoreDistribution::PF_READS_ONLY=true \
    EXTRA_ARGUMENT=CollectQualityYieldMetrics::USE_ORIGINAL_QUALITIES=false >"$out/picard.log" 2>&1 &&
  PicardCommandLine CollectHsMetrics I="$in" R="$ref" O="$out/picard.hs_metrics" \
    TARGET_INTERVALS="$targets" BAIT_INTERVALS="$baits" >>"$out/picard.log" 2>&1
}

cat "$in" "$ref" >/dev/null  # warm the page cache for every run
one=$(seconds ours 1 "$out/t1")
many=$(seconds ours "$THREADS" "$out/t$THREADS")
theirs=$(seconds picard) || { cat "$out/picard.log" >&2; exit 1; }

echo "input: $in ($(stat -c %s "$in") bytes, $(samtools idxstats "$in" | awk '{n += $3 + $4} END {print n}') reads)"
printf '%-58s %10s\n' "run" "seconds"
printf '%-58s %10.2f\n' "kestrova, 8 read metrics in one pass, 1 thread" "$one"
printf '%-58s %10.2f\n' "kestrova, 8 read metrics in one pass, $THREADS threads" "$many"
printf '%-58s %10.2f\n' "Picard CollectMultipleMetrics (7 programs) + CollectHsMetrics" "$theirs"
awk -v a="$one" -v b="$theirs" 'BEGIN { printf "ratio Picard/ours at 1 thread: %.2f (above 1: we are faster)\n", b / a }'
awk -v a="$many" -v b="$theirs" -v t="$THREADS" 'BEGIN { printf "ratio Picard/ours at %d threads: %.2f\n", t, b / a }'

# Every table is the same at both thread counts, and both sides saw the same
# reads and bases: the quality-yield rows agree.
for f in aln mq qd gc gc_summary is hs bd qy; do
  cmp -s <(tail -n +2 "$out/t1/$f") <(tail -n +2 "$out/t$THREADS/$f") ||
    { echo "run_read_metrics: $f differs between -t 1 and -t $THREADS" >&2; exit 1; }
done
ours_qy=$(sed -n 3p "$out/t1/qy" | tr '\t' ' ' | sed 's/ *$//')
picard_qy=$(grep -A1 '^TOTAL_READS' "$out/picard.quality_yield_metrics" | tail -1 | tr '\t' ' ')
[[ $ours_qy == "$picard_qy" ]] || { echo "run_read_metrics: quality yield differs: ours '$ours_qy', Picard '$picard_qy'" >&2; exit 1; }
echo "quality yield: identical to Picard's; -t 1 and -t $THREADS: identical"
