#!/usr/bin/env bash
# Times our VCF writer (records written one by one, indexed while written),
# indexer, windowed reader and sorter against bgzip + tabix, tabix and
# bcftools on one generated call set of RECORDS records (default 3000000),
# with THREADS threads (default 8), and checks that the outputs agree.
# Run by hand after a build: bench/run_vcf.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
RECORDS=${RECORDS:-3000000}
THREADS=${THREADS:-8}
BIN=$BUILD_DIR/bench/VcfBench
[[ -x $BIN ]] || { echo "run_vcf: build $BIN first (scripts/build)" >&2; exit 1; }
for tool in bgzip tabix bcftools; do
  command -v $tool >/dev/null || { echo "run_vcf: $tool not found (scripts/setup)" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/run_vcf.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

source bench/seconds.sh

"$BIN" generate "$tmp/in.vcf" "$RECORDS"
"$BIN" generate "$tmp/shuffled.vcf" "$RECORDS" shuffled
cat "$tmp/in.vcf" "$tmp/shuffled.vcf" >/dev/null

printf '%-34s %10s %10s %8s\n' "operation" "ours (s)" "peer (s)" "ratio"
row() {
  printf '%-34s %10.2f %10.2f %8.2f\n' "$1" "$2" "$3" "$(awk -v a="$2" -v b="$3" 'BEGIN { printf "%.3f", a / b }')"
}
for t in "$THREADS" 1; do
  ours=$(seconds "$BIN" write "$tmp/in.vcf" "$tmp/ours.vcf.gz" "$t")
  theirs=$(seconds sh -c "bgzip -@$t -c '$tmp/in.vcf' > '$tmp/peer.vcf.gz' && tabix -f -p vcf '$tmp/peer.vcf.gz'")
  row "write + index, $t thread(s)" "$ours" "$theirs"
done
cmp -s <(bgzip -dc "$tmp/ours.vcf.gz" | grep -v '^#') <(grep -v '^#' "$tmp/in.vcf") || { echo "run_vcf: our records differ" >&2; exit 1; }
cp "$tmp/peer.vcf.gz" "$tmp/inplace.vcf.gz"
ours=$(seconds "$BIN" index "$tmp/inplace.vcf.gz")
theirs=$(seconds tabix -f -p vcf "$tmp/peer.vcf.gz")
row "index in place (.tbi)" "$ours" "$theirs"
ours=$(seconds sh -c "'$BIN' read '$tmp/ours.vcf.gz' 2>'$tmp/read.txt'")
theirs=$(seconds sh -c "tabix '$tmp/peer.vcf.gz' chr1 chr2 chr3 > /dev/null")
row "read all, 1000-base windows" "$ours" "$theirs"
grep -qx "$((RECORDS / 3 * 3 + 3)) records" "$tmp/read.txt" || { echo "run_vcf: read $(cat "$tmp/read.txt")" >&2; exit 1; }
ours=$(seconds "$BIN" sort "$tmp/shuffled.vcf" "$tmp/sorted.vcf.gz" "$THREADS")
theirs=$(seconds sh -c "bcftools sort -Oz -o '$tmp/peer_sorted.vcf.gz' '$tmp/shuffled.vcf' 2>/dev/null && tabix -f -p vcf '$tmp/peer_sorted.vcf.gz'")
row "sort + index, $THREADS threads" "$ours" "$theirs"
cmp -s <(bgzip -dc "$tmp/sorted.vcf.gz" | grep -v '^#') <(grep -v '^#' "$tmp/in.vcf") ||
  { echo "run_vcf: our sort differs from the sorted input" >&2; exit 1; }
for r in chr1:1000000-2000000 chr2:5000000-5100000 chr3:240000000-250000000; do
  cmp -s <(tabix "$tmp/ours.vcf.gz" $r) <(tabix "$tmp/peer.vcf.gz" $r) ||
    { echo "run_vcf: region $r differs" >&2; exit 1; }
done
echo "outputs agree: ok"
