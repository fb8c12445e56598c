#!/usr/bin/env bash
# Times writing CRAM with THREADS threads (default 8): kestrova's ReadWriter
# writing a CRAM with its .crai from a BAM, against samtools doing the same:
#   samtools view -@THREADS -C -T ref.fa -o out.cram in.bam && samtools index out.cram
# and against samtools' encoding alone (no index). Prints time and size
# ratios. The BAM (PAIRS read pairs, default 1000000) is made once by the
# read generator under BENCH_DIR and reused. Checks that our CRAM holds the
# input's records.
# Run by hand after a build: bench/run_cram_encode.sh   (BUILD_DIR defaults to build)
set -euo pipefail
shopt -s inherit_errexit  # a failed timed run ends the script
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
PAIRS=${PAIRS:-1000000}
RUNS=${RUNS:-3}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-cram-encode-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_cram_encode: build $K first (scripts/build)" >&2; exit 1; }
command -v samtools >/dev/null || { echo "run_cram_encode: samtools not found (scripts/setup)" >&2; exit 1; }

mkdir -p "$BENCH_DIR"
source bench/seconds.sh
source bench/generated_bam.sh
make_generated_bam "$PAIRS"
in=$BENCH_DIR/in_$PAIRS.bam
ref=$BENCH_DIR/ref.fa
out=$(mktemp -d "${TMPDIR:-/tmp}/run_cram_encode.XXXXXX")
trap 'rm -rf "$out"' EXIT

# The shortest of RUNS wall-clock times of a command.
cat "$in" "$ref" >/dev/null  # warm the page cache for both sides
ours=$(best_of "$K" -t "$THREADS" -r "$ref" -i "$in" --temp_dir "$out" --algo ReadWriter "$out/ours.cram" 2>"$out/ours.log")
theirs=$(best_of sh -c "REF_PATH=: samtools view -@$THREADS -C -T '$ref' -o '$out/theirs.cram' '$in' && samtools index '$out/theirs.cram'")
encode=$(best_of sh -c "REF_PATH=: samtools view -@$THREADS -C -T '$ref' -o '$out/theirs.cram' '$in'")

size_ours=$(stat -c %s "$out/ours.cram")
size_theirs=$(stat -c %s "$out/theirs.cram")
echo "input: $in ($(stat -c %s "$in") bytes, $(samtools idxstats "$in" | awk '{n += $3 + $4} END {print n}') reads)"
printf '%-48s %10s %12s\n' "run (best of $RUNS)" "seconds" "bytes"
printf '%-48s %10.2f %12s\n' "kestrova ReadWriter to CRAM, $THREADS threads" "$ours" "$size_ours"
printf '%-48s %10.2f %12s\n' "samtools view -C + index, $THREADS threads" "$theirs" "$size_theirs"
printf '%-48s %10.2f\n' "samtools view -C alone, $THREADS threads" "$encode"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "time ratio ours/samtools view -C + index (same job): %.3f\n", a / b }'
awk -v a="$ours" -v b="$encode" 'BEGIN { printf "time ratio ours/samtools view -C alone: %.3f\n", a / b }'
awk -v a="$size_ours" -v b="$size_theirs" 'BEGIN { printf "size ratio ours/samtools: %.3f\n", a / b }'

# SAM lines with their tags sorted: a CRAM keeps the read group apart from
# the other tags, so a decoder puts RG:Z back in a place of its own.
sorted_tags() { perl -F'\t' -lane 'print join("\t", @F[0 .. 10], sort @F[11 .. $#F])'; }
cmp -s <(REF_PATH=: samtools view --input-fmt-option decode_md=0 -T "$ref" "$out/ours.cram" | sorted_tags) \
  <(samtools view "$in" | sorted_tags) || { echo "run_cram_encode: records differ from the input" >&2; exit 1; }
echo "records: identical to the input (tags in any order)"
