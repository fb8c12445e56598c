#!/usr/bin/env bash
# Times RNASplitReadsAtJunction at THREADS threads (default 8) and at 1
# thread against a plain sorted copy of the same BAM (samtools view
# -@THREADS -b, then samtools index), on PAIRS (default 1500000) simulated
# spliced read pairs: a genome with synthetic genes, aligned with minimap2
# -ax splice, made once under BENCH_DIR (default
# ${TMPDIR:-/tmp}/kestrova-rnasplit-bench) by
# tests/data/algo/rnasplit/make_spliced_bam.py and reused.
# Prints the times, the ratio to the copy (target 1.0 or below) and the
# speed-up from 1 to THREADS threads (target 6 or above).
# Run by hand after a build: bench/run_rnasplit.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
PAIRS=${PAIRS:-1500000}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-rnasplit-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_rnasplit: build $K first (scripts/build)" >&2; exit 1; }
in=$BENCH_DIR/rna.bam
if [[ ! -s $in.bai ]]; then
  /usr/bin/python3 tests/data/algo/rnasplit/make_spliced_bam.py "$BENCH_DIR" "$PAIRS" "$THREADS"
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/run_rnasplit.XXXXXX")
trap 'rm -rf "$out"' EXIT
source bench/seconds.sh

cat "$in" >/dev/null
copy=$(seconds sh -c "samtools view -@$THREADS -b -o '$out/copy.bam' '$in' && samtools index '$out/copy.bam'")
many=$(seconds "$K" -t "$THREADS" -r "$BENCH_DIR/ref.fa" -i "$in" --temp_dir "$out" --algo RNASplitReadsAtJunction \
  --reassign_mapq 255:60 "$out/many.bam" 2>"$out/many.log")
one=$(seconds "$K" -t 1 -r "$BENCH_DIR/ref.fa" -i "$in" --temp_dir "$out" --algo RNASplitReadsAtJunction \
  --reassign_mapq 255:60 "$out/one.bam" 2>"$out/one.log")
[[ -s $out/many.bam && -s $out/one.bam ]] || { tail "$out/many.log" "$out/one.log" >&2; exit 1; }
echo "input: $in ($(stat -c %s "$in") bytes); load: $(uptime | sed 's/.*load average: //')"
printf '%-50s %10s\n' run seconds
printf '%-50s %10.2f\n' "samtools view -b + index, $THREADS threads" "$copy"
printf '%-50s %10.2f\n' "kestrova RNASplitReadsAtJunction, $THREADS threads" "$many"
printf '%-50s %10.2f\n' "kestrova RNASplitReadsAtJunction, 1 thread" "$one"
awk -v a="$many" -v b="$copy" 'BEGIN { printf "ratio ours/copy: %.3f (target 1.0 or below)\n", a / b }'
awk -v a="$one" -v b="$many" 'BEGIN { printf "speed-up 1 -> '"$THREADS"' threads: %.2f (target 6 or above)\n", a / b }'
