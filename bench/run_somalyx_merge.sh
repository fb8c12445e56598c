#!/usr/bin/env bash
# Times Somalyx's final merge (build/bench/SomalyxMerge) of a generated
# small-variant VCF of SNV_RECORDS records (default 1,000,000) with SV_RECORDS
# SV records (default 2,000; a third of them not PASS, some IMPRECISE) against
# `bcftools concat -a` piped to `bcftools sort` on the same bgzipped, indexed
# files; prints the best of REPS runs (default 3) of each, their ratio and the
# load. With sv_mask_ext 0 it checks that both give the same records (CHROM,
# POS, REF, ALT, FILTER; ties at one position aside, SV lines that are not
# PASS or "." dropped from bcftools' side).
# Run by hand after a build: bench/run_somalyx_merge.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SNV_RECORDS=${SNV_RECORDS:-1000000}
SV_RECORDS=${SV_RECORDS:-2000}
REPS=${REPS:-3}
THREADS=${THREADS:-8}
BIN=$BUILD_DIR/bench/SomalyxMerge
[[ -x $BIN ]] || { echo "run_somalyx_merge: build $BIN first (ninja -C $BUILD_DIR SomalyxMerge)" >&2; exit 1; }
command -v bcftools >/dev/null || { echo "run_somalyx_merge: bcftools not found (scripts/setup)" >&2; exit 1; }
source bench/seconds.sh

tmp=$(mktemp -d "${TMPDIR:-/tmp}/run_somalyx_merge.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

header() {  # header EXTRA_LINES
  printf '##fileformat=VCFv4.2\n'
  for c in 1 2 3 4 5; do printf '##contig=<ID=chr%d,length=250000000>\n' "$c"; done
  printf '##FILTER=<ID=LowQual,Description="Low quality">\n'
  printf '##INFO=<ID=END,Number=1,Type=Integer,Description="End">\n'
  printf '##INFO=<ID=ECNT,Number=1,Type=Integer,Description="Events in haplotype">\n'
  printf '##INFO=<ID=NLOD,Number=A,Type=Float,Description="Normal LOD">\n'
  printf '##INFO=<ID=TLOD,Number=A,Type=Float,Description="Tumor LOD">\n'
  printf '%s' "$1"
  printf '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
  printf '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">\n'
  printf '##FORMAT=<ID=AF,Number=A,Type=Float,Description="Allele fraction">\n'
  printf '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">\n'
  printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n'
}
sv_defs='##INFO=<ID=SVTYPE,Number=1,Type=String,Description="SV type">
##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description="Imprecise">
##INFO=<ID=CIPOS,Number=2,Type=Integer,Description="CI around POS">
##INFO=<ID=CIEND,Number=2,Type=Integer,Description="CI around END">
##ALT=<ID=DEL,Description="Deletion">
'
{
  header ""
  awk -v n="$SNV_RECORDS" 'BEGIN {
    srand(17); split("A C G T", b, " "); per = int(n / 5) + 1
    for (i = 0; i < n; i++) {
      if (i % per == 0) { c = int(i / per) + 1; pos = 0 }
      pos += 1 + int(rand() * 400); r = 1 + int(rand() * 4); a = 1 + (r % 4); alt = int(rand() * 30)
      printf "chr%d\t%d\t.\t%s\t%s\t.\tPASS\tECNT=1;NLOD=%.2f;TLOD=%.2f\tGT:AD:AF:DP\t0/1:%d,%d:%.3f:%d\t0/0:%d,0:0.000:%d\n",
        c, pos, b[r], b[a], rand() * 20, rand() * 200, 60 - alt, alt, alt / 60, 60, 50, 50
    }
  }'
} | bgzip -c > "$tmp/snv.vcf.gz"
{
  header "$sv_defs"
  awk -v n="$SV_RECORDS" 'BEGIN {
    srand(29)
    for (i = 0; i < n; i++) {
      pos = 1 + int(rand() * 79000000); len = 50 + int(rand() * 5000)
      info = "SVTYPE=DEL;END=" (pos + len); if (i % 4 == 0) info = info ";IMPRECISE;CIPOS=-50,50;CIEND=-30,30"
      printf "chr%d\t%d\tsv%d\tN\t<DEL>\t.\t%s\t%s\tGT\t0/1\t0/0\n", 1 + int(rand() * 5), pos, i, (i % 3 == 0 ? "LowQual" : "PASS"), info
    }
  }' | sort -k1,1 -k2,2n
} | bgzip -c > "$tmp/sv.vcf.gz"
tabix -p vcf "$tmp/snv.vcf.gz"
tabix -p vcf "$tmp/sv.vcf.gz"
cat "$tmp"/*.gz >/dev/null  # warm the page cache for both sides
uptime

echo "inputs: $SNV_RECORDS small-variant records ($(stat -c %s "$tmp/snv.vcf.gz") bytes), $SV_RECORDS SV records"
bcf=$(best_wall_cpu "bcftools concat -a -Ou '$tmp/snv.vcf.gz' '$tmp/sv.vcf.gz' 2>/dev/null |
  bcftools sort -T '$tmp/sort.XXXXXX' -Oz -o '$tmp/bcf.vcf.gz' 2>/dev/null" "$REPS" "$tmp/time")
printf '%-36s %10s %10s %8s\n' "run" "wall (s)" "cpu (s)" "ratio"
printf '%-36s %10s %10s\n' "bcftools concat -a | bcftools sort" ${bcf}
for run in "0 1" "1000 1" "0 $THREADS" "1000 $THREADS"; do
  set -- $run
  ours=$(best_wall_cpu "'$BIN' '$tmp/snv.vcf.gz' '$tmp/sv.vcf.gz' '$tmp/ours_$1_$2.vcf.gz' $1 $2 2>/dev/null" \
    "$REPS" "$tmp/time")
  printf '%-36s %10s %10s %8.3f\n' "ours, sv_mask_ext $1, $2 thread(s)" ${ours} \
    "$(awk -v a="${ours%% *}" -v b="${bcf%% *}" 'BEGIN { print a / b }')"
done
uptime

q='%CHROM\t%POS\t%REF\t%ALT\t%FILTER\n'
bcftools view -f PASS,. "$tmp/bcf.vcf.gz" | bcftools query -f "$q" | LC_ALL=C sort > "$tmp/bcf.txt"
for t in 1 "$THREADS"; do
  bcftools query -f "$q" "$tmp/ours_0_$t.vcf.gz" | LC_ALL=C sort | cmp -s - "$tmp/bcf.txt" ||
    { echo "run_somalyx_merge: records differ from bcftools' with sv_mask_ext 0, $t thread(s)" >&2; exit 1; }
done
cmp -s <(bgzip -dc "$tmp/ours_0_1.vcf.gz") <(bgzip -dc "$tmp/ours_0_$THREADS.vcf.gz") ||
  { echo "run_somalyx_merge: 1 and $THREADS threads differ" >&2; exit 1; }
echo "records (sv_mask_ext 0): $(wc -l < "$tmp/bcf.txt"), equal to bcftools'; masked with 1000: $(( $(wc -l < "$tmp/bcf.txt") - $(bgzip -dc "$tmp/ours_1000_1.vcf.gz" | grep -vc '^#') ))"
