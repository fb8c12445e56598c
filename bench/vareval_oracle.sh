#!/usr/bin/env bash
# Holds VariantEvaluator's counts against bcftools and vcftools on real calls:
# the Haplotyper's calls of the hard simulated set (bench/make_hard_sim.sh,
# made once under BENCH_DIR, default ${TMPDIR:-/tmp}/kestrova-haplotyper-bench,
# shared with bench/run_haplotyper.sh), split into biallelic records with
# bcftools norm -m -any, evaluated against the planted truth (split alike).
# Compares nSNPs, nMNPs, the indels and the variant loci with bcftools stats'
# SN lines, nTi/nTv with its TSTV line and vcftools --TsTv-summary, the indel
# length frequencies -10 to 10 with its IDD lines (simple indels only: the
# histogram leaves out indels whose REF and ALT do not share their first
# base), records at truth positions and with the truth's alleles with bcftools
# isec (-c both: at a position where the truth has a record of the same kind,
# SNP or indel, as only records of one kind are matched (MNPs, which -c both
# never pairs, are absent from this set); -c none), and
# nProcessedLoci with the reference length. Prints each comparison
# and exits 1 when one differs.
# Run by hand after a build: bench/vareval_oracle.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-haplotyper-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "vareval_oracle: build $K first (scripts/build)" >&2; exit 1; }
bench/make_hard_sim.sh "$BENCH_DIR"
ref=$BENCH_DIR/ref.fa
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vareval_oracle.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
"$K" -t "$THREADS" -r "$ref" -i "$BENCH_DIR/sim.bam" --algo Haplotyper "$tmp/calls.vcf.gz" 2>"$tmp/hap.log"
for f in calls:"$tmp/calls.vcf.gz" truth:"$BENCH_DIR/truth.vcf.gz"; do
  bcftools norm -m -any -Oz -o "$tmp/${f%%:*}.split.vcf.gz" "${f#*:}" 2>/dev/null
  tabix -f -p vcf "$tmp/${f%%:*}.split.vcf.gz"
done
eval_vcf=$tmp/calls.split.vcf.gz
truth=$tmp/truth.split.vcf.gz
"$K" -t "$THREADS" -r "$ref" --algo VariantEvaluator --eval "$eval_vcf" --comp "$truth" "$tmp/report.txt" 2>"$tmp/ve.log"
bcftools stats "$eval_vcf" >"$tmp/stats.txt"

# ours TABLE COLUMN [NOVELTY]: the value in the (comp, eval, none, all) row.
ours() {
  awk -F'\t' -v t="$1" -v c="$2" -v n="${3:-all}" '
    /^#:GATKTable:/ { split($0, a, ":"); if (a[3] ~ /^[0-9]+$/) next; name = a[3]; header = 1; next }
    header && name == t { for (i = 1; i <= NF; ++i) col[$i] = i; header = 0; next }
    { header = 0 }
    name == t && $2 == "comp" && $5 == n { print $(col[c]); exit }' "$tmp/report.txt"
}
sn() { awk -F'\t' -v k="$1" '$1 == "SN" && $3 == k { print $4 }' "$tmp/stats.txt"; }
fail=0
check() {  # what ours peer
  if [[ $2 == "$3" ]]; then printf '%-44s %10s  agree\n' "$1" "$2"; else printf '%-44s %10s  peer %s: DIFFER\n' "$1" "$2" "$3"; fail=1; fi
}
check "nSNPs / SN SNPs" "$(ours CountVariants nSNPs)" "$(sn 'number of SNPs:')"
check "nMNPs / SN MNPs" "$(ours CountVariants nMNPs)" "$(sn 'number of MNPs:')"
check "nInsertions+nDeletions+nComplex / SN indels" \
  "$(($(ours CountVariants nInsertions) + $(ours CountVariants nDeletions) + $(ours CountVariants nComplex)))" \
  "$(sn 'number of indels:')"
check "nVariantLoci / SN records - no-ALTs" "$(ours CountVariants nVariantLoci)" \
  "$(($(sn 'number of records:') - $(sn 'number of no-ALTs:')))"
check "nTi / TSTV ts" "$(ours TiTvVariantEvaluator nTi)" "$(awk '$1 == "TSTV" { print $3 }' "$tmp/stats.txt")"
check "nTv / TSTV tv" "$(ours TiTvVariantEvaluator nTv)" "$(awk '$1 == "TSTV" { print $4 }' "$tmp/stats.txt")"
vcftools --gzvcf "$eval_vcf" --TsTv-summary --stdout 2>/dev/null >"$tmp/vcftools.txt"
check "nTi / vcftools Ts" "$(ours TiTvVariantEvaluator nTi)" "$(awk '$1 == "Ts" { print $2 }' "$tmp/vcftools.txt")"
check "nTv / vcftools Tv" "$(ours TiTvVariantEvaluator nTv)" "$(awk '$1 == "Tv" { print $2 }' "$tmp/vcftools.txt")"
check "nProcessedLoci / reference length" "$(ours CountVariants nProcessedLoci)" \
  "$(awk '{ s += $2 } END { print s }' "$ref.fai")"
check "nVariantsAtComp / isec -c both" "$(ours CompOverlap nVariantsAtComp)" \
  "$(bcftools isec -n=2 -w1 -c both "$eval_vcf" "$truth" | grep -vc '^#')"
check "nConcordant / isec -c none" "$(ours CompOverlap nConcordant)" \
  "$(bcftools isec -n=2 -w1 -c none "$eval_vcf" "$truth" | grep -vc '^#')"
# Simple indels (first bases shared, REF or ALT of one base) of -10 to 10
# bases, from bcftools stats of those records alone.
{ bcftools view -h "$eval_vcf"; bcftools view -H "$eval_vcf" | awk -F'\t' 'length($4) != length($5) &&
    substr($4, 1, 1) == substr($5, 1, 1) && (length($4) == 1 || length($5) == 1)'; } |
  bcftools stats - | awk -F'\t' '$1 == "IDD" && $3 >= -10 && $3 <= 10 && $3 != 0 { n[$3] = $4; t += $4 }
  END { for (l = -10; l <= 10; ++l) if (l) printf "%d\t%.2f\n", l, (l in n ? n[l] : 0) / (t ? t : 1) }' >"$tmp/idd.txt"
awk -F'\t' '/^#:GATKTable:IndelLengthHistogram/ { on = 1; next } on && /^$/ { exit }
  on && $2 == "comp" && $5 == "all" { print $6 "\t" $7 }' "$tmp/report.txt" >"$tmp/hist.txt"
check "IndelLengthHistogram rows / IDD shares" "$(cmp -s "$tmp/hist.txt" "$tmp/idd.txt" && echo same || echo differ)" same
exit $fail
