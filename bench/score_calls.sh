#!/usr/bin/env bash
# Scores a call set against a truth set, SNPs and indels apart:
#   bench/score_calls.sh REF.fa TRUTH.vcf[.gz] CALLS.vcf[.gz] [REGIONS.bed] [LABEL]
# Both sides keep their records with FILTER PASS or "." whose sample genotype
# carries an ALT; multi-allelic records are split, complex alleles are split
# into their primitives (vcfallelicprimitives, genotypes kept) and every
# allele is left-aligned and trimmed against the reference (bcftools norm -m
# -both), exact duplicates dropped. An allele counts as found when the same position,
# REF and ALT is in both (bcftools isec); its genotype agrees when the sorted
# allele numbers are equal. With REGIONS only records inside them count.
# Prints per type: truth and call counts, TP, FP, FN, precision, recall, F1
# and the found alleles whose genotype agrees.
set -euo pipefail
[[ $# -ge 3 ]] || { sed -n 2,11p "$0" >&2; exit 2; }
ref=$1 truth=$2 calls=$3 regions=${4:-} label=${5:-$(basename "$3")}
work=$(mktemp -d "${TMPDIR:-/tmp}/score_calls.XXXXXX")
[[ -n ${KEEP:-} ]] && echo "score_calls: work files kept in $work" >&2 || trap 'rm -rf "$work"' EXIT

prepare() {  # input, output stem
  local in=$1 out=$2 where=()
  [[ -n $regions ]] && where=(-R "$regions")
  # Index a copy so that region restriction works on any input.
  bcftools view -Oz -o "$work/$out.in.vcf.gz" "$in"
  bcftools index -t "$work/$out.in.vcf.gz"
  bcftools view "${where[@]}" -f PASS,. -i 'GT="alt"' "$work/$out.in.vcf.gz" |
    bcftools norm -m -both 2>/dev/null |
    vcfallelicprimitives -kg |
    bcftools norm -f "$ref" -m -both 2>/dev/null |
    bcftools view -i 'GT="alt"' |
    bcftools norm -d exact 2>/dev/null |
    bcftools sort -Oz -o "$work/$out.vcf.gz" 2>/dev/null
  bcftools index -t "$work/$out.vcf.gz"
  for type in snps indels; do
    bcftools view -v "$type" -Oz -o "$work/$out.$type.vcf.gz" "$work/$out.vcf.gz"
    bcftools index -t "$work/$out.$type.vcf.gz"
  done
}

prepare "$truth" truth
prepare "$calls" calls

printf '%-24s %-6s %7s %7s %7s %7s %7s %9s %9s %9s %8s\n' \
  "calls" "type" "truth" "called" "TP" "FP" "FN" "precision" "recall" "F1" "GT_ok"
for type in snps indels; do
  t=$work/truth.$type.vcf.gz c=$work/calls.$type.vcf.gz
  nt=$(bcftools view -H "$t" | wc -l)
  nc=$(bcftools view -H "$c" | wc -l)
  rm -rf "$work/isec"
  bcftools isec -c none -p "$work/isec" "$t" "$c"
  tp=$(grep -vc '^#' "$work/isec/0002.vcf" || true)
  # The shared records come out in the same order from both sides.
  gt_ok=$(paste <(bcftools query -f '[%GT]\n' "$work/isec/0002.vcf") \
                <(bcftools query -f '[%GT]\n' "$work/isec/0003.vcf") |
          awk 'function key(t,   n, a, i, j, x, k) {
                 n = split(t, a, /[\/|]/)
                 for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { x = a[j]; a[j] = a[j - 1]; a[j - 1] = x }
                 k = ""; for (i = 1; i <= n; ++i) k = k a[i] ","; return k }
               key($1) == key($2) { ++n } END { print n + 0 }')
  awk -v l="$label" -v ty="$type" -v nt="$nt" -v nc="$nc" -v tp="$tp" -v g="$gt_ok" 'BEGIN {
    fp = nc - tp; fn = nt - tp
    p = nc ? tp / nc : 0; r = nt ? tp / nt : 0; f = p + r ? 2 * p * r / (p + r) : 0
    printf "%-24s %-6s %7d %7d %7d %7d %7d %9.4f %9.4f %9.4f %8d\n", l, ty, nt, nc, tp, fp, fn, p, r, f, g
  }'
done
