#!/usr/bin/env bash
# Times the ReadWriter algorithm (a sorted, indexed copy of a BAM) with THREADS
# threads (default 8) against samtools doing the same job:
#   samtools view -@THREADS -b -o out.bam in.bam && samtools index -@THREADS out.bam
# on two generated BAMs: SMALL_PAIRS read pairs (default 180000: about 25 MB),
# where a run's start-up and shut-down weigh most, and PAIRS read pairs
# (default 3000000: about 300 MB). Both are made once under BENCH_DIR (default
# ${TMPDIR:-/tmp}/kestrova-readwriter-bench) and reused; both copies are checked
# to hold the input's records. Then times the demo's run (scripts/demo: -t 4 on
# the bundled short-read example), which should take under 0.2 s. Each time is
# the best of RUNS runs (default 3), so that a busy machine disturbs it less.
# Run by hand after a build: bench/run_readwriter.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
SMALL_PAIRS=${SMALL_PAIRS:-180000}
RUNS=${RUNS:-3}
PAIRS=${PAIRS:-3000000}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-readwriter-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_readwriter: build $K first (scripts/build)" >&2; exit 1; }
command -v samtools >/dev/null || { echo "run_readwriter: samtools not found (scripts/setup)" >&2; exit 1; }

mkdir -p "$BENCH_DIR"
out=$(mktemp -d "${TMPDIR:-/tmp}/run_readwriter.XXXXXX")
trap 'rm -rf "$out"' EXIT

source bench/seconds.sh
source bench/generated_bam.sh

# The shortest of RUNS wall-clock times of a command.
bench_one() {
  local in=$BENCH_DIR/in_$1.bam ours theirs
  rm -f "$out"/*.bam "$out"/*.bai
  cat "$in" "$BENCH_DIR/ref.fa" >/dev/null  # warm the page cache for both sides
  ours=$(best_of "$K" -t "$THREADS" -r "$BENCH_DIR/ref.fa" -i "$in" --temp_dir "$out" --algo ReadWriter "$out/ours.bam" 2>"$out/ours.log")
  theirs=$(best_of sh -c "samtools view -@$THREADS -b -o '$out/theirs.bam' '$in' && samtools index -@$THREADS '$out/theirs.bam'")

  echo
  echo "input: $in ($(stat -c %s "$in") bytes, $(samtools idxstats "$in" | awk '{n += $3 + $4} END {print n}') reads)"
  printf '%-40s %10s\n' "run (best of $RUNS)" "seconds"
  printf '%-40s %10.2f   (%s bytes)\n' "kestrova ReadWriter, $THREADS threads" "$ours" "$(stat -c %s "$out/ours.bam")"
  printf '%-40s %10.2f   (%s bytes)\n' "samtools view + index, $THREADS threads" "$theirs" "$(stat -c %s "$out/theirs.bam")"
  awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio ours/samtools: %.3f (target: at most 1)\n", a / b }'

  samtools quickcheck "$out/ours.bam"
  cmp -s <(samtools view "$out/ours.bam") <(samtools view "$in") || { echo "run_readwriter: records differ from the input" >&2; exit 1; }
  cmp -s <(samtools idxstats "$out/ours.bam") <(samtools idxstats "$in") || { echo "run_readwriter: idxstats differ" >&2; exit 1; }
  echo "records and idxstats: identical to the input"
}

for pairs in "$SMALL_PAIRS" "$PAIRS"; do make_generated_bam "$pairs"; done
for pairs in "$SMALL_PAIRS" "$PAIRS"; do bench_one "$pairs"; done

# The demo's own command line, on the bundled example.
EX=tests/data/readdata/bam
"$K" -t 4 -r "$EX/ref.fa" -i "$EX/short.bam" --algo ReadWriter "$out/demo.bam" 2>/dev/null  # warm
demo=$(best_of "$K" -t 4 -r "$EX/ref.fa" -i "$EX/short.bam" --algo ReadWriter "$out/demo.bam" 2>"$out/demo.log")
echo
printf 'demo run (%s, -t 4, best of %s): %.3f s (target: under 0.2 s)\n' "$EX/short.bam" "$RUNS" "$demo"
samtools quickcheck "$out/demo.bam"
