#!/usr/bin/env bash
# Times whole-genome coverage and per-locus depth against their peers on a
# 30x simulation (bench/make_sim_bam.sh with a random reference of MB Mb,
# default 20, made once under BENCH_DIR, default
# ${TMPDIR:-/tmp}/kestrova-coverage-bench, and reused):
#   WgsMetricsAlgo at 1 and THREADS (8) threads against PicardCommandLine
#   CollectWgsMetrics (single-threaded) with the same settings;
#   CoverageMetrics with its per-locus table at 1 and THREADS threads against
#   samtools depth -a writing its table, and mosdepth -t THREADS -n when
#   installed (for reference only).
# Prints the seconds, the ratios ours/peer (the targets: at most 0.5) and the
# speed-up from 1 to THREADS threads (target: at least 6), with the load
# average, and checks that the Total_Depth column equals samtools' depths.
# Run by hand after a build: bench/run_coverage.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
MB=${MB:-20}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-coverage-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_coverage: build $K first (scripts/build)" >&2; exit 1; }
for tool in samtools PicardCommandLine; do
  command -v $tool >/dev/null || { echo "run_coverage: $tool not found (scripts/setup)" >&2; exit 1; }
done

sim=$BENCH_DIR/sim_$MB
THREADS=$THREADS bench/make_sim_bam.sh "$sim" "random:$MB" >&2
ref=$sim/ref.fa
bam=$sim/sim.bam
[[ -s $sim/ref.dict ]] || samtools dict -o "$sim/ref.dict" "$ref"
out=$(mktemp -d "${TMPDIR:-/tmp}/run_coverage.XXXXXX")
trap 'rm -rf "$out"' EXIT
source bench/seconds.sh

wgs() { "$K" -t "$1" -r "$ref" -i "$bam" --algo WgsMetricsAlgo "$out/wgs$1" 2>"$out/wgs$1.log"; }
picard_wgs() {
  PicardCommandLine CollectWgsMetrics I="$bam" R="$ref" O="$out/picard_wgs" MINIMUM_MAPPING_QUALITY=20 \
    MINIMUM_BASE_QUALITY=20 COVERAGE_CAP=250 COUNT_UNPAIRED=false SAMPLE_SIZE=10000 \
    USE_FAST_ALGORITHM=false >"$out/picard.log" 2>&1
}
depth() { "$K" -t "$1" -r "$ref" -i "$bam" --algo CoverageMetrics "$out/depth$1" 2>"$out/depth$1.log"; }
sam_depth() { samtools depth -a "$bam" -o "$out/samtools_depth"; }
mos() { mosdepth -t "$THREADS" -n "$out/mos" "$bam"; }

cat "$bam" "$ref" >/dev/null  # warm the page cache
w1=$(seconds wgs 1)
wn=$(seconds wgs "$THREADS")
pw=$(seconds picard_wgs) || { cat "$out/picard.log" >&2; exit 1; }
d1=$(seconds depth 1)
dn=$(seconds depth "$THREADS")
sd=$(seconds sam_depth)
md=""
if command -v mosdepth >/dev/null; then md=$(seconds mos); fi

echo "input: $bam ($(stat -c %s "$bam") bytes), reference $MB Mb; load: $(uptime | sed 's/.*load average: //')"
printf '%-52s %10s\n' "run" "seconds"
printf '%-52s %10.2f\n' "kestrova WgsMetricsAlgo, 1 thread" "$w1"
printf '%-52s %10.2f\n' "kestrova WgsMetricsAlgo, $THREADS threads" "$wn"
printf '%-52s %10.2f\n' "Picard CollectWgsMetrics" "$pw"
printf '%-52s %10.2f\n' "kestrova CoverageMetrics, 1 thread" "$d1"
printf '%-52s %10.2f\n' "kestrova CoverageMetrics, $THREADS threads" "$dn"
printf '%-52s %10.2f\n' "samtools depth -a" "$sd"
[[ -n $md ]] && printf '%-52s %10.2f\n' "mosdepth -t $THREADS -n (reference only)" "$md"
awk -v a="$w1" -v b="$pw" 'BEGIN { printf "WgsMetricsAlgo -t 1 / Picard: %.2f (target <= 0.5)\n", a / b }'
awk -v a="$dn" -v b="$sd" -v t="$THREADS" 'BEGIN { printf "CoverageMetrics -t %d / samtools depth: %.2f (target <= 0.5)\n", t, a / b }'
awk -v a="$w1" -v b="$wn" -v t="$THREADS" 'BEGIN { printf "WgsMetricsAlgo speed-up 1 -> %d threads: %.2f (target >= 6)\n", t, a / b }'
awk -v a="$d1" -v b="$dn" -v t="$THREADS" 'BEGIN { printf "CoverageMetrics speed-up 1 -> %d threads: %.2f (target >= 6)\n", t, a / b }'

cmp -s <(tail -n +2 "$out/wgs1") <(tail -n +2 "$out/wgs$THREADS") ||
  { echo "run_coverage: WgsMetricsAlgo differs between -t 1 and -t $THREADS" >&2; exit 1; }
cmp -s "$out/depth1" "$out/depth$THREADS" ||
  { echo "run_coverage: the per-locus table differs between -t 1 and -t $THREADS" >&2; exit 1; }
# Our loci are those with an A, C, G or T in the reference; the random
# reference has nothing else, so the tables line up row by row.
if ! cmp -s <(tail -n +2 "$out/depth1" | cut -f2) <(cut -f3 "$out/samtools_depth"); then
  echo "run_coverage: Total_Depth differs from samtools depth" >&2
  exit 1
fi
echo "per-locus totals equal samtools depth; -t 1 and -t $THREADS identical"
