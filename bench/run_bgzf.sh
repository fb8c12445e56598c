#!/usr/bin/env bash
# Times our BGZF writer and reader against bgzip on one generated file of
# SIZE_MB megabytes (default 300), at LEVEL (default 6) with THREADS (default
# 8) and with one thread, and checks that both outputs decompress to the input.
# Run by hand after a build: bench/run_bgzf.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SIZE_MB=${SIZE_MB:-300}
LEVEL=${LEVEL:-6}
THREADS=${THREADS:-8}
BIN=$BUILD_DIR/bench/BgzfBench
[[ -x $BIN ]] || { echo "run_bgzf: build $BIN first (scripts/build)" >&2; exit 1; }
command -v bgzip >/dev/null || { echo "run_bgzf: bgzip not found (scripts/setup)" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/run_bgzf.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

source bench/seconds.sh

"$BIN" generate "$tmp/in.sam" "$SIZE_MB"
cat "$tmp/in.sam" >/dev/null  # warm the page cache for both sides

printf '%-24s %10s %10s %8s\n' "operation" "ours (s)" "bgzip (s)" "ratio"
row() {
  printf '%-24s %10.2f %10.2f %8.2f\n' "$1" "$2" "$3" "$(awk -v a="$2" -v b="$3" 'BEGIN { printf "%.3f", a / b }')"
}
for t in "$THREADS" 1; do
  ours=$(seconds "$BIN" compress "$tmp/in.sam" "$tmp/ours.gz" "$t" "$LEVEL")
  theirs=$(seconds sh -c "bgzip -@$t -l $LEVEL -c '$tmp/in.sam' > '$tmp/theirs.gz'")
  row "compress, $t thread(s)" "$ours" "$theirs"
  ours=$(seconds "$BIN" decompress "$tmp/ours.gz" /dev/null)
  theirs=$(seconds sh -c "bgzip -@$t -dc '$tmp/theirs.gz' > /dev/null")
  row "decompress, $t thread(s)" "$ours" "$theirs"
done
echo "sizes: input $(stat -c %s "$tmp/in.sam"), ours $(stat -c %s "$tmp/ours.gz"), bgzip $(stat -c %s "$tmp/theirs.gz")"
bgzip -dc "$tmp/ours.gz" | cmp -s - "$tmp/in.sam" || { echo "run_bgzf: our output does not round-trip" >&2; exit 1; }
"$BIN" decompress "$tmp/theirs.gz" "$tmp/back.sam"
cmp -s "$tmp/back.sam" "$tmp/in.sam" || { echo "run_bgzf: we misread bgzip's output" >&2; exit 1; }
echo "round trips: ok"
