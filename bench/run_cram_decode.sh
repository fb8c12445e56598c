#!/usr/bin/env bash
# Times decoding a CRAM input with THREADS threads (default 8). Reading every
# record: kestrova's QualityYield (it decodes each record and counts its
# bases) against samtools counting the records:
#   samtools view -@THREADS -c -T ref.fa in.cram
# and, as the same job, kestrova's ReadWriter copying the CRAM to a BAM against
# samtools writing and indexing the BAM:
#   samtools view -@THREADS -b -T ref.fa in.cram && samtools index out.bam
# Prints wall and CPU time and peak memory of each (fastest of RUNS, default
# 3) and the load average; with OLD=path, another kestrova binary is timed
# beside ours. The CRAM is made once by samtools from the generated BAM of the
# ReadWriter bench (PAIRS read pairs, default 1000000) under BENCH_DIR and
# reused. Checks that the copy holds the CRAM's records.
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

RUNS=${RUNS:-3}
# The fastest of RUNS runs of a shell command line: "wall cpu peak_kb", the CPU
# time of every process of the line counted, the peak of its largest process.
measure() {
  local best="" line i
  for ((i = 0; i < RUNS; i++)); do
    /usr/bin/time -f "%e %U %S %M" -o "$out/time" bash -c "$1" || { echo "run_cram_decode: failed: $1" >&2; exit 1; }
    line=$(awk '{ printf "%.3f %.3f %d", $1, $2 + $3, $4 }' "$out/time")
    if [[ -z $best ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}
cat "$cram" "$ref" >/dev/null  # warm the page cache for both sides
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
kcmd() { echo "'$1' -t $THREADS -r '$ref' -i '$cram' --temp_dir '$out' --algo $2 '$3' 2>>'$out/ours.log'"; }
read_ours=$(measure "$(kcmd "$K" QualityYield "$out/yield.txt")")
[[ -n ${OLD:-} ]] && read_old=$(measure "$(kcmd "$OLD" QualityYield "$out/yield_old.txt")")
read_theirs=$(measure "REF_PATH=: samtools view -@$THREADS -c -T '$ref' '$cram' > '$out/count'")
copy_ours=$(measure "$(kcmd "$K" ReadWriter "$out/ours.bam")")
[[ -n ${OLD:-} ]] && copy_old=$(measure "$(kcmd "$OLD" ReadWriter "$out/old.bam")")
copy_theirs=$(measure "REF_PATH=: samtools view -@$THREADS -b -T '$ref' -o '$out/theirs.bam' '$cram' && samtools index -@$THREADS '$out/theirs.bam'")
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "input: $cram ($(stat -c %s "$cram") bytes, $(cat "$out/count") reads)"
echo "load average before: $load_before, after: $load_after"
printf '%-48s %8s %8s %9s\n' "run (fastest of $RUNS)" "wall s" "CPU s" "peak MB"
row() { read -r w c m <<<"$2"; printf '%-48s %8.2f %8.2f %9.1f\n' "$1" "$w" "$c" "$(awk -v m="$m" 'BEGIN { print m / 1024 }')"; }
row "kestrova QualityYield, $THREADS threads" "$read_ours"
[[ -n ${OLD:-} ]] && row "OLD kestrova QualityYield" "$read_old"
row "samtools view -c, $THREADS threads" "$read_theirs"
row "kestrova ReadWriter to BAM, $THREADS threads" "$copy_ours"
[[ -n ${OLD:-} ]] && row "OLD kestrova ReadWriter to BAM" "$copy_old"
row "samtools view -b + index, $THREADS threads" "$copy_theirs"
ratio() { awk -v a="$2" -v b="$3" -v k="$4" -v what="$1" 'BEGIN { split(a, x, " "); split(b, y, " "); printf "%s: %.3f\n", what, x[k] / y[k] }'; }
ratio "wall ratio reading, ours/samtools view -c" "$read_ours" "$read_theirs" 1
ratio "CPU ratio reading, ours/samtools view -c" "$read_ours" "$read_theirs" 2
ratio "wall ratio copy to BAM, ours/samtools (same job)" "$copy_ours" "$copy_theirs" 1
ratio "CPU ratio copy to BAM, ours/samtools" "$copy_ours" "$copy_theirs" 2

n=$(samtools view -c "$out/ours.bam")
[[ $n == "$(cat "$out/count")" ]] || { echo "run_cram_decode: $n records written, $(cat "$out/count") in the CRAM" >&2; exit 1; }
echo "records: $n, as many as the CRAM holds"
