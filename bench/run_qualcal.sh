#!/usr/bin/env bash
# Times QualCal counting a recalibration table with THREADS threads (default
# 8) on one generated BAM of PAIRS read pairs (default 3000000: 6 million
# reads), beside `samtools calmd -@THREADS -u` on the same BAM and reference
# (output discarded): a floor for one pass that compares every base with the
# reference. Prints wall and CPU (user + system) seconds per million reads of
# both and the wall ratio (the target is within 3x of the floor); on a busy
# machine the CPU figures are the steadier ones. The BAM is made once under BENCH_DIR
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
source bench/generated_bam.sh
make_generated_bam "$PAIRS"
in=$BENCH_DIR/in_$PAIRS.bam
out=$(mktemp -d "${TMPDIR:-/tmp}/run_qualcal.XXXXXX")
trap 'rm -rf "$out"' EXIT

# "<wall> <cpu>" seconds of a command (its standard output discarded).
timed() {
  /usr/bin/time -f "%e %U %S" -o "$out/time" "$@" >/dev/null
  awk '{ printf "%s %.2f", $1, $2 + $3 }' "$out/time"
}

reads=$(samtools idxstats "$in" | awk '{n += $3 + $4} END {print n}')
cat "$in" "$BENCH_DIR/ref.fa" >/dev/null  # warm the page cache for both sides
ours=$(timed "$K" -t "$THREADS" -r "$BENCH_DIR/ref.fa" -i "$in" --temp_dir "$out" --algo QualCal "$out/recal.table" 2>"$out/ours.log")
theirs=$(timed samtools calmd -@"$THREADS" -u "$in" "$BENCH_DIR/ref.fa" 2>"$out/calmd.log")

echo "input: $in ($(stat -c %s "$in") bytes, $reads reads); load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-36s %9s %9s %16s %16s\n' "run" "wall s" "CPU s" "wall s/M reads" "CPU s/M reads"
row() {
  set -- $2 "$1"
  awk -v w="$1" -v c="$2" -v n="$reads" -v t="$3" 'BEGIN { printf "%-36s %9.2f %9.2f %16.3f %16.3f\n", t, w, c, w / (n / 1e6), c / (n / 1e6) }'
}
row "kestrova QualCal, $THREADS threads" "$ours"
row "samtools calmd -u, $THREADS threads" "$theirs"
awk -v a="${ours%% *}" -v b="${theirs%% *}" 'BEGIN { printf "wall ratio ours/samtools: %.3f (target: 3 or less)\n", a / b }'
grep -q "^#:KESTROVA_QCAL_TABLE.V1:5" "$out/recal.table" || { echo "run_qualcal: no table written" >&2; exit 1; }
awk -F'\t' '/RecalTable0:/ {getline; getline; print "table: read group " $1 ", " $5 " bases observed"; exit}' "$out/recal.table"
