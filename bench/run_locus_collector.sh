#!/usr/bin/env bash
# Times LocusCollector, the first pass of duplicate marking (the score file of
# read ends whose mates lie far away, from the coordinate-sorted input), with
# THREADS threads (default 8) against the first pass samtools needs before
# its duplicate marking, which records the mate's score and CIGAR on each
# read and so needs the reads grouped by name and sorted back:
#   samtools collate | samtools fixmate -m | samtools sort
# on the generated BAM of PAIRS read pairs (default 3000000) that
# bench/run_readwriter.sh makes, shared under BENCH_DIR. Its mates lie 200 to
# 500 bases apart: DIST (default 300) as pair_start_dist_thr gives records
# for about two thirds of the pairs; reduction is off, so every such read end
# is written. Checks that the score file holds one record per read whose
# mate starts DIST or more bases away.
# Run by hand after a build: bench/run_locus_collector.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
PAIRS=${PAIRS:-3000000}
DIST=${DIST:-300}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-readwriter-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_locus_collector: build $K first (scripts/build)" >&2; exit 1; }
command -v samtools >/dev/null || { echo "run_locus_collector: samtools not found (scripts/setup)" >&2; exit 1; }

mkdir -p "$BENCH_DIR"
source bench/generated_bam.sh
make_generated_bam "$PAIRS"
in=$BENCH_DIR/in_$PAIRS.bam
out=$(mktemp -d "${TMPDIR:-/tmp}/run_locus_collector.XXXXXX")
trap 'rm -rf "$out"' EXIT

source bench/seconds.sh

cat "$in" "$BENCH_DIR/ref.fa" >/dev/null  # warm the page cache for both sides
ours=$(seconds "$K" -t "$THREADS" -r "$BENCH_DIR/ref.fa" -i "$in" --temp_dir "$out" --algo LocusCollector \
  --pair_start_dist_thr "$DIST" --score_info_reduce 0 "$out/score.gz" 2>"$out/ours.log")
[[ -s $out/score.gz.tbi ]] || { cat "$out/ours.log" >&2; echo "run_locus_collector: kestrova failed" >&2; exit 1; }
theirs=$(seconds sh -c "samtools collate -@$THREADS -O -u '$in' '$out/collate' | samtools fixmate -@$THREADS -m -u - - \
  | samtools sort -@$THREADS -o '$out/fixed.bam' - 2>/dev/null")

echo "input: $in ($(stat -c %s "$in") bytes, $(samtools idxstats "$in" | awk '{n += $3 + $4} END {print n}') reads)"
printf '%-52s %10s\n' "run" "seconds"
printf '%-52s %10.2f\n' "kestrova LocusCollector, $THREADS threads" "$ours"
printf '%-52s %10.2f\n' "samtools collate | fixmate -m | sort, $THREADS threads" "$theirs"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio ours/samtools: %.3f (below 1: faster)\n", a / b }'

want=$(samtools view -F 0x90C -f 0x1 "$in" | awk -v d="$DIST" '{x = $4 - $8; if (x < 0) x = -x; if ($7 != "=" || x >= d) n++} END {print n + 0}')
got=$(bgzip -dc "$out/score.gz" | grep -vc '^#')
[[ $got == "$want" ]] || { echo "run_locus_collector: $got records, expected $want" >&2; exit 1; }
echo "records: $got, one per read whose mate starts $DIST or more bases away"
