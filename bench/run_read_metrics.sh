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
#
# Then the variant-calling metrics: CollectVCMetrics on CALLS calls (default
# 1000000) of VC_SAMPLES samples (default 4) against three times as many
# dbSNP sites on the same reference (bench/make_vcf_calls.py, made once under
# BENCH_DIR), with 1 and THREADS threads, against PicardCommandLine
# CollectVariantCallingMetrics with THREAD_COUNT 1 and THREADS; prints the
# ratios and checks that both tables equal Picard's (ratios Picard leaves as
# "?" we write as 0).
# PARTS (default reads,vc) picks the parts to time.
# Run by hand after a build: bench/run_read_metrics.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
PAIRS=${PAIRS:-1000000}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-metrics-bench}
CALLS=${CALLS:-1000000}
VC_SAMPLES=${VC_SAMPLES:-4}
PARTS=${PARTS:-reads,vc}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_read_metrics: build $K first (scripts/build)" >&2; exit 1; }
for tool in samtools bgzip tabix PicardCommandLine Rscript; do
  command -v $tool >/dev/null || { echo "run_read_metrics: $tool not found (scripts/setup)" >&2; exit 1; }
done

mkdir -p "$BENCH_DIR"
source bench/generated_bam.sh
make_generated_bam "$PAIRS"
in=$BENCH_DIR/in_$PAIRS.bam
ref=$BENCH_DIR/ref.fa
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

if [[ ,$PARTS, == *,reads,* ]]; then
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
fi

if [[ ,$PARTS, == *,vc,* ]]; then
  vc=$BENCH_DIR/vc_${CALLS}_$VC_SAMPLES
  if [[ ! -s $vc/dbsnp.vcf.gz.tbi ]]; then
    echo "generating $vc ..." >&2
    mkdir -p "$vc"
    /usr/bin/python3 bench/make_vcf_calls.py "$ref" "$vc" "$CALLS" "$VC_SAMPLES"
    for f in calls dbsnp; do
      bgzip -f -@"$THREADS" "$vc/$f.vcf"
      tabix -f -p vcf "$vc/$f.vcf.gz"
    done
  fi
  vc_ours() {  # threads, output prefix
    "$K" -t "$1" -r "$ref" --algo CollectVCMetrics --vcf "$vc/calls.vcf.gz" --dbsnp "$vc/dbsnp.vcf.gz" "$2" 2>"$2.log"
  }
  vc_picard() {  # threads, output prefix
    PicardCommandLine CollectVariantCallingMetrics I="$vc/calls.vcf.gz" DBSNP="$vc/dbsnp.vcf.gz" O="$2" \
      THREAD_COUNT="$1" >"$2.log" 2>&1
  }
  cat "$vc/calls.vcf.gz" "$vc/dbsnp.vcf.gz" >/dev/null
  one=$(seconds vc_ours 1 "$out/vc1")
  many=$(seconds vc_ours "$THREADS" "$out/vc$THREADS")
  theirs1=$(seconds vc_picard 1 "$out/picard_vc1") || { cat "$out/picard_vc1.log" >&2; exit 1; }
  theirs=$(seconds vc_picard "$THREADS" "$out/picard_vc$THREADS") || { cat "$out/picard_vc$THREADS.log" >&2; exit 1; }

  echo "input: $vc/calls.vcf.gz ($CALLS calls of $VC_SAMPLES samples) and $vc/dbsnp.vcf.gz"
  printf '%-58s %10s\n' "run" "seconds"
  printf '%-58s %10.2f\n' "kestrova CollectVCMetrics, 1 thread" "$one"
  printf '%-58s %10.2f\n' "kestrova CollectVCMetrics, $THREADS threads" "$many"
  printf '%-58s %10.2f\n' "Picard CollectVariantCallingMetrics, THREAD_COUNT=1" "$theirs1"
  printf '%-58s %10.2f\n' "Picard CollectVariantCallingMetrics, THREAD_COUNT=$THREADS" "$theirs"
  awk -v a="$one" -v b="$theirs1" 'BEGIN { printf "ratio Picard/ours at 1 thread: %.2f (above 1: we are faster)\n", b / a }'
  awk -v a="$many" -v b="$theirs" -v t="$THREADS" 'BEGIN { printf "ratio Picard/ours at %d threads: %.2f\n", t, b / a }'

  # Both tables: the same at both thread counts, and Picard's by column name.
  for f in summary detail; do
    name=variant_calling_${f}_metrics
    cmp -s <(tail -n +2 "$out/vc1.$name") <(tail -n +2 "$out/vc$THREADS.$name") ||
      { echo "run_read_metrics: the $f table differs between -t 1 and -t $THREADS" >&2; exit 1; }
    /usr/bin/python3 - "$out/vc1.$name" "$out/picard_vc1.$name" <<'PY' ||
import sys
def table(path):
    rows = [l.rstrip("\n").split("\t") for l in open(path) if l.strip() and not l.startswith("#")]
    head = [c for c in rows[0] if c]
    return {r[0] if head[0] == "SAMPLE_ALIAS" else "all": dict(zip(head, r)) for r in rows[1:]}
ours, theirs = table(sys.argv[1]), table(sys.argv[2])
bad = set(ours) != set(theirs)
for key, row in ours.items():
    for col, mine in row.items():
        other = theirs.get(key, {}).get(col)
        if other is None or col == "SAMPLE_ALIAS":
            continue
        a, b = float(mine), 0.0 if other == "?" else float(other)
        if abs(a - b) > 1e-6 + 1e-5 * abs(b):
            print("%s %s: ours %s, Picard %s" % (key, col, mine, other), file=sys.stderr)
            bad = True
sys.exit(bad)
PY
      { echo "run_read_metrics: the $f table differs from Picard's" >&2; exit 1; }
  done
  echo "variant-calling tables: equal to Picard's; -t 1 and -t $THREADS: identical"
fi
