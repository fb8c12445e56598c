#!/usr/bin/env bash
# Times decoding a CRAM input with THREADS threads (default 8): kestrova's
# ReadWriter reading the CRAM (it decodes every record, then writes a BAM,
# which samtools is spared) against samtools counting the records:
#   samtools view -@THREADS -c -T ref.fa in.cram
# and, as the same job, against samtools writing and indexing the BAM:
#   samtools view -@THREADS -b -T ref.fa in.cram && samtools index out.bam
# The CRAM is made once by samtools from the generated BAM of the ReadWriter
# bench (PAIRS read pairs, default 1000000) under BENCH_DIR and reused.
# Checks that the copy holds the CRAM's records.
# Run by hand after a build: bench/run_cram_decode.sh   (BUILD_DIR defaults to build)
set -euo pipefail
shopt -s inherit_errexit  # a failed timed run ends the script
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
PAIRS=${PAIRS:-1000000}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-cram-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_cram_decode: build $K first (scripts/build)" >&2; exit 1; }
command -v samtools >/dev/null || { echo "run_cram_decode: samtools not found (scripts/setup)" >&2; exit 1; }

mkdir -p "$BENCH_DIR"
source bench/seconds.sh
source bench/generated_bam.sh
cram=$BENCH_DIR/in_$PAIRS.cram
ref=$BENCH_DIR/ref.fa
if [[ ! -s $cram.crai ]]; then
  make_generated_bam "$PAIRS"
  echo "generating $cram ..." >&2
  samtools view -@"$THREADS" -C -T "$ref" -o "$cram" "$BENCH_DIR/in_$PAIRS.bam"
  samtools index "$cram"
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/run_cram_decode.XXXXXX")
trap 'rm -rf "$out"' EXIT

cat "$cram" "$ref" >/dev/null  # warm the page cache for both sides
ours=$(seconds "$K" -t "$THREADS" -r "$ref" -i "$cram" --temp_dir "$out" --algo ReadWriter "$out/ours.bam" 2>"$out/ours.log")
theirs=$(seconds sh -c "REF_PATH=: samtools view -@$THREADS -c -T '$ref' '$cram' > '$out/count'")
copy=$(seconds sh -c "REF_PATH=: samtools view -@$THREADS -b -T '$ref' -o '$out/theirs.bam' '$cram' && samtools index -@$THREADS '$out/theirs.bam'")

echo "input: $cram ($(stat -c %s "$cram") bytes, $(cat "$out/count") reads)"
printf '%-48s %10s\n' "run" "seconds"
printf '%-48s %10.2f\n' "kestrova ReadWriter from CRAM, $THREADS threads" "$ours"
printf '%-48s %10.2f\n' "samtools view -c, $THREADS threads" "$theirs"
printf '%-48s %10.2f\n' "samtools view -b + index, $THREADS threads" "$copy"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio ours/samtools view -c: %.3f (below 1: faster)\n", a / b }'
awk -v a="$ours" -v b="$copy" 'BEGIN { printf "ratio ours/samtools view -b + index (same job): %.3f\n", a / b }'

n=$(samtools view -c "$out/ours.bam")
[[ $n == "$(cat "$out/count")" ]] || { echo "run_cram_decode: $n records written, $(cat "$out/count") in the CRAM" >&2; exit 1; }
echo "records: $n, as many as the CRAM holds"
