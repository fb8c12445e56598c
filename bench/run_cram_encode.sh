#!/usr/bin/env bash
# Times writing CRAM with THREADS threads (default 8): kestrova's ReadWriter
# writing a CRAM with its .crai from a BAM, against samtools doing the same:
#   samtools view -@THREADS -C -T ref.fa -o out.cram in.bam && samtools index out.cram
# and against samtools' encoding alone (no index). Prints wall and CPU time,
# peak memory and size of each, their ratios and the load average; with
# OLD=path, another kestrova binary (e.g. before a change) is timed beside. The BAM (PAIRS read pairs, default 1000000) is made once by the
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
source bench/generated_bam.sh
make_generated_bam "$PAIRS"
in=$BENCH_DIR/in_$PAIRS.bam
ref=$BENCH_DIR/ref.fa
out=$(mktemp -d "${TMPDIR:-/tmp}/run_cram_encode.XXXXXX")
trap 'rm -rf "$out"' EXIT

# The fastest of RUNS runs of a shell command line: "wall cpu peak_kb", the CPU
# time of every process of the line counted, the peak of its largest process.
measure() {
  local best="" line i
  for ((i = 0; i < RUNS; i++)); do
    /usr/bin/time -f "%e %U %S %M" -o "$out/time" bash -c "$1" || { echo "run_cram_encode: failed: $1" >&2; exit 1; }
    line=$(awk '{ printf "%.3f %.3f %d", $1, $2 + $3, $4 }' "$out/time")
    if [[ -z $best ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}
cat "$in" "$ref" >/dev/null  # warm the page cache for both sides
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
kcmd() { echo "'$1' -t $THREADS -r '$ref' -i '$in' --temp_dir '$out' --algo ReadWriter '$2' 2>'$out/ours.log'"; }
ours=$(measure "$(kcmd "$K" "$out/ours.cram")")
[[ -n ${OLD:-} ]] && old=$(measure "$(kcmd "$OLD" "$out/old.cram")")
theirs=$(measure "REF_PATH=: samtools view -@$THREADS -C -T '$ref' -o '$out/theirs.cram' '$in' && samtools index '$out/theirs.cram'")
encode=$(measure "REF_PATH=: samtools view -@$THREADS -C -T '$ref' -o '$out/theirs.cram' '$in'")
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

size_ours=$(stat -c %s "$out/ours.cram")
size_theirs=$(stat -c %s "$out/theirs.cram")
echo "input: $in ($(stat -c %s "$in") bytes, $(samtools idxstats "$in" | awk '{n += $3 + $4} END {print n}') reads)"
echo "load average before: $load_before, after: $load_after"
printf '%-48s %8s %8s %9s %12s\n' "run (fastest of $RUNS)" "wall s" "CPU s" "peak MB" "bytes"
row() { read -r w c m <<<"$2"; printf '%-48s %8.2f %8.2f %9.1f %12s\n' "$1" "$w" "$c" "$(awk -v m="$m" 'BEGIN { print m / 1024 }')" "${3:-}"; }
row "kestrova ReadWriter to CRAM, $THREADS threads" "$ours" "$size_ours"
[[ -n ${OLD:-} ]] && row "OLD kestrova ReadWriter to CRAM" "$old" "$(stat -c %s "$out/old.cram")"
row "samtools view -C + index, $THREADS threads" "$theirs" "$size_theirs"
row "samtools view -C alone, $THREADS threads" "$encode"
ratio() { awk -v a="$2" -v b="$3" -v k="$4" -v what="$1" 'BEGIN { split(a, x, " "); split(b, y, " "); printf "%s: %.3f\n", what, x[k] / y[k] }'; }
ratio "wall ratio ours/samtools view -C + index (same job)" "$ours" "$theirs" 1
ratio "CPU ratio ours/samtools view -C + index" "$ours" "$theirs" 2
ratio "peak memory ratio ours/samtools view -C + index" "$ours" "$theirs" 3
ratio "wall ratio ours/samtools view -C alone" "$ours" "$encode" 1
awk -v a="$size_ours" -v b="$size_theirs" 'BEGIN { printf "size ratio ours/samtools: %.3f\n", a / b }'

# SAM lines with their tags sorted: a CRAM keeps the read group apart from
# the other tags, so a decoder puts RG:Z back in a place of its own.
sorted_tags() { perl -F'\t' -lane 'print join("\t", @F[0 .. 10], sort @F[11 .. $#F])'; }
cmp -s <(REF_PATH=: samtools view --input-fmt-option decode_md=0 -T "$ref" "$out/ours.cram" | sorted_tags) \
  <(samtools view "$in" | sorted_tags) || { echo "run_cram_encode: records differ from the input" >&2; exit 1; }
echo "records: identical to the input (tags in any order)"
