#!/usr/bin/env bash
# Times QualCal counting a recalibration table with THREADS threads (default
# 8) on one generated BAM of PAIRS read pairs (default 3000000: 6 million
# reads), beside `samtools calmd -@THREADS -u` on the same BAM and reference
# (output discarded): a floor for one pass that compares every base with the
# reference. Prints seconds per million reads of both and their ratio (the
# target is within 3x of the floor). The BAM is made once under BENCH_DIR
# (default: the ReadWriter benchmark's folder, so both reuse one input).
# Run by hand after a build: bench/run_qualcal.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
PAIRS=${PAIRS:-3000000}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-readwriter-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_qualcal: build $K first (scripts/build)" >&2; exit 1; }
command -v samtools >/dev/null || { echo "run_qualcal: samtools not found (scripts/setup)" >&2; exit 1; }

mkdir -p "$BENCH_DIR"
in=$BENCH_DIR/in_$PAIRS.bam
if [[ ! -s $in.bai ]]; then
  echo "generating $in ..." >&2
  /usr/bin/python3 bench/make_read_bam.py "$BENCH_DIR" "$PAIRS" | samtools view -@"$THREADS" -b -o "$in" -
  samtools faidx "$BENCH_DIR/ref.fa"
  samtools index "$in"
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/run_qualcal.XXXXXX")
trap 'rm -rf "$out"' EXIT

source bench/seconds.sh

reads=$(samtools idxstats "$in" | awk '{n += $3 + $4} END {print n}')
cat "$in" "$BENCH_DIR/ref.fa" >/dev/null  # warm the page cache for both sides
ours=$(seconds "$K" -t "$THREADS" -r "$BENCH_DIR/ref.fa" -i "$in" --temp_dir "$out" --algo QualCal "$out/recal.table" 2>"$out/ours.log")
theirs=$(seconds sh -c "samtools calmd -@$THREADS -u '$in' '$BENCH_DIR/ref.fa' >/dev/null 2>'$out/calmd.log'")

echo "input: $in ($(stat -c %s "$in") bytes, $reads reads)"
printf '%-40s %10s %14s\n' "run" "seconds" "s per M reads"
awk -v s="$ours" -v n="$reads" -v t="kestrova QualCal, $THREADS threads" 'BEGIN { printf "%-40s %10.2f %14.3f\n", t, s, s / (n / 1e6) }'
awk -v s="$theirs" -v n="$reads" -v t="samtools calmd -u, $THREADS threads" 'BEGIN { printf "%-40s %10.2f %14.3f\n", t, s, s / (n / 1e6) }'
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio ours/samtools: %.3f (target: 3 or less)\n", a / b }'
grep -q "^#:KESTROVA_QCAL_TABLE.V1:5" "$out/recal.table" || { echo "run_qualcal: no table written" >&2; exit 1; }
awk -F'\t' '/RecalTable0:/ {getline; getline; print "table: read group " $1 ", " $5 " bases observed"; exit}' "$out/recal.table"
