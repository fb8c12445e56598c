#!/usr/bin/env bash
# Records decoded per second: our BAM reader against `samtools view -c` with 1 and
# 8 threads on the same file, with the ratios.
#   bench/run_bam_read.sh [in.bam]
# Without an argument it builds a larger BAM (the short-read fixture repeated 200
# times, about 1M records) in a temporary directory. Build first (scripts/build).
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${BUILD_DIR:-build}/bench/BamReadBench
[[ -x $BIN ]] || { echo "build first: $BIN is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bam=${1:-}
if [[ -z $bam ]]; then
  src=tests/data/readdata/bam/short.bam
  args=()
  for _ in $(seq 200); do args+=("$src"); done
  samtools cat -o "$work/unsorted.bam" "${args[@]}"
  samtools sort -@ 8 -o "$work/big.bam" "$work/unsorted.bam" 2>/dev/null
  samtools index "$work/big.bam"
  bam=$work/big.bam
fi

best() {  # the fastest of three runs of a command printing "<records> <seconds>"
  local best_n=0 best_t=1e9 out n t
  for _ in 1 2 3; do
    out=$("$@")
    n=${out% *}; t=${out#* }
    if awk -v a="$t" -v b="$best_t" 'BEGIN{exit !(a<b)}'; then best_t=$t; best_n=$n; fi
  done
  echo "$best_n $best_t"
}
samtools_count() {  # <threads>
  local start end n
  start=$(date +%s.%N)
  n=$(samtools view -c -@ "$1" "$bam")
  end=$(date +%s.%N)
  echo "$n $(awk -v a="$start" -v b="$end" 'BEGIN{printf "%.6f", b-a}')"
}

ours=$(best "$BIN" "$bam")
ours_win=$(best "$BIN" "$bam" --windows)
st1=$(best samtools_count 1)
st8=$(best samtools_count 8)
awk -v o="$ours" -v w="$ours_win" -v a="$st1" -v b="$st8" 'BEGIN{
  split(o, O, " "); split(w, W, " "); split(a, A, " "); split(b, B, " ");
  if (O[1] != A[1]) { printf "record counts differ: ours %d, samtools %d\n", O[1], A[1]; exit 1 }
  ro = O[1]/O[2]; rw = W[1]/W[2]; r1 = A[1]/A[2]; r8 = B[1]/B[2];
  printf "records               %d\n", O[1];
  printf "ours (sequential)     %.0f records/s\n", ro;
  printf "ours (1 kb windows)   %.0f records/s\n", rw;
  printf "samtools view -c -@1  %.0f records/s\n", r1;
  printf "samtools view -c -@8  %.0f records/s\n", r8;
  printf "ratio ours/samtools   %.2f (1 thread)  %.2f (8 threads)\n", ro/r1, ro/r8;
}'
