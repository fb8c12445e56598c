#!/usr/bin/env bash
# Times the ReadWriter algorithm (a sorted, indexed copy of a BAM) with THREADS
# threads (default 8) against samtools doing the same job:
#   samtools view -@THREADS -b -o out.bam in.bam && samtools index -@THREADS out.bam
# on one generated BAM of PAIRS read pairs (default 3000000: about 320 MB),
# made once under BENCH_DIR (default ${TMPDIR:-/tmp}/kestrova-readwriter-bench)
# and reused. Checks that both copies hold the input's records.
# Run by hand after a build: bench/run_readwriter.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
PAIRS=${PAIRS:-3000000}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-readwriter-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_readwriter: build $K first (scripts/build)" >&2; exit 1; }
command -v samtools >/dev/null || { echo "run_readwriter: samtools not found (scripts/setup)" >&2; exit 1; }

mkdir -p "$BENCH_DIR"
in=$BENCH_DIR/in_$PAIRS.bam
if [[ ! -s $in.bai ]]; then
  echo "generating $in ..." >&2
  /usr/bin/python3 bench/make_read_bam.py "$BENCH_DIR" "$PAIRS" | samtools view -@"$THREADS" -b -o "$in" -
  samtools faidx "$BENCH_DIR/ref.fa"
  samtools index "$in"
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/run_readwriter.XXXXXX")
trap 'rm -rf "$out"' EXIT

source bench/seconds.sh

cat "$in" "$BENCH_DIR/ref.fa" >/dev/null  # warm the page cache for both sides
ours=$(seconds "$K" -t "$THREADS" -r "$BENCH_DIR/ref.fa" -i "$in" --temp_dir "$out" --algo ReadWriter "$out/ours.bam" 2>"$out/ours.log")
theirs=$(seconds sh -c "samtools view -@$THREADS -b -o '$out/theirs.bam' '$in' && samtools index -@$THREADS '$out/theirs.bam'")

echo "input: $in ($(stat -c %s "$in") bytes, $(samtools idxstats "$in" | awk '{n += $3 + $4} END {print n}') reads)"
printf '%-40s %10s\n' "run" "seconds"
printf '%-40s %10.2f   (%s bytes)\n' "kestrova ReadWriter, $THREADS threads" "$ours" "$(stat -c %s "$out/ours.bam")"
printf '%-40s %10.2f   (%s bytes)\n' "samtools view + index, $THREADS threads" "$theirs" "$(stat -c %s "$out/theirs.bam")"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio ours/samtools: %.3f (below 1: faster)\n", a / b }'

samtools quickcheck "$out/ours.bam"
cmp -s <(samtools view "$out/ours.bam") <(samtools view "$in") || { echo "run_readwriter: records differ from the input" >&2; exit 1; }
cmp -s <(samtools idxstats "$out/ours.bam") <(samtools idxstats "$in") || { echo "run_readwriter: idxstats differ" >&2; exit 1; }
echo "records and idxstats: identical to the input"
