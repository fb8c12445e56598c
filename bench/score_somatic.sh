#!/usr/bin/env bash
# Scores somatic calls against the planted somatic set, SNVs and indels apart:
#   bench/score_somatic.sh REF.fa SOMATIC.vcf.gz GERMLINE.vcf.gz CALLS.vcf[.gz] TUMOR_SAMPLE [LABEL]
# Keeps the calls whose FILTER is PASS or "." (the tumor sample's column
# only), splits multi-allelic records, splits complex alleles into their
# primitives (vcfallelicprimitives) and left-aligns and trims every allele
# (bcftools norm), as bench/score_calls.sh does; an allele is found when the
# same position, REF and ALT is in the truth (bcftools isec). Prints per type:
#   recall per truth VAF band (INFO BAND of SOMATIC) and over the bands from
#   10 % up, with the mean tumor AF of the found alleles of each band;
#   precision overall and per band of the call's tumor allele fraction
#   (FORMAT AF, or FA where the caller writes that): below 7.5 %, 7.5-15 %,
#   15-30 %, 30 % and up;
#   the number of kept calls at a germline truth allele (GERMLINE);
#   and last the precision over SNVs and indels together.
# SIDE_SITES="a.vcf.gz b.vcf.gz" names the truth sites that the run's side
# files (panel of normals, dbSNP without COSMIC) are planted to filter: the
# recall lines are then printed a second time with those sites left out.
# KEEP=1 keeps the work folder. On failure the tools' messages are printed.
set -euo pipefail
[[ $# -ge 5 ]] || { sed -n 2,19p "$0" >&2; exit 2; }
ref=$1 somatic=$2 germline=$3 calls=$4 sample=$5 label=${6:-$(basename "$4")}
work=$(mktemp -d "${TMPDIR:-/tmp}/score_somatic.XXXXXX")
trap 'status=$?; if ((status)); then echo "score_somatic: failed on $calls:" >&2; cat "$work/log" >&2 2>/dev/null; fi; if [[ -n ${KEEP:-} ]]; then echo "score_somatic: work files kept in $work" >&2; else rm -rf "$work"; fi' EXIT
: > "$work/log"

normalise() {  # stdin VCF -> sorted, split, primitive, normalised, indexed $1.vcf.gz
  bcftools norm -m -both 2>>"$work/log" |
    vcfallelicprimitives -kg 2>>"$work/log" |
    bcftools norm -f "$ref" -m -both 2>>"$work/log" |
    bcftools norm -d exact 2>>"$work/log" |
    bcftools sort -T "$work" -Oz -o "$work/$1.vcf.gz" 2>>"$work/log"
  bcftools index -t "$work/$1.vcf.gz"
  for type in snps indels; do
    bcftools view -v "$type" -Oz -o "$work/$1.$type.vcf.gz" "$work/$1.vcf.gz"
    bcftools index -t "$work/$1.$type.vcf.gz"
  done
}

bcftools view "$somatic" 2>>"$work/log" | normalise truth
bcftools view "$germline" 2>>"$work/log" | normalise germline
# The tumor's allele fraction travels as FORMAT AF whatever the caller named it.
afkey=AF
if bcftools view -h "$calls" | grep -q '^##FORMAT=<ID=FA,'; then afkey=FA; fi
bcftools view -s "$sample" -f PASS,. "$calls" 2>>"$work/log" |
  { if [[ $afkey == FA ]]; then sed -e 's/^##FORMAT=<ID=AF,/##FORMAT=<ID=AF_orig,/' \
        -e 's/^##FORMAT=<ID=FA,/##FORMAT=<ID=AF,/' |
        awk 'BEGIN { FS = OFS = "\t" } /^#/ { print; next } { n = split($9, k, ":"); s = ""
               for (i = 1; i <= n; ++i) { if (k[i] == "AF") k[i] = "AF_orig"; else if (k[i] == "FA") k[i] = "AF"
                 s = s (i > 1 ? ":" : "") k[i] } $9 = s; print }'
    else cat; fi; } | normalise calls

: > "$work/side"
for f in ${SIDE_SITES:-}; do bcftools query -f '%CHROM:%POS\n' "$f" >> "$work/side"; done
printf '%-22s %-6s %-30s %7s %7s %7s %9s %9s\n' "calls" "type" "group" "total" "found" "calls" "value" "mean_AF"
for type in snps indels; do
  t=$work/truth.$type.vcf.gz c=$work/calls.$type.vcf.gz
  rm -rf "$work/isec"
  bcftools isec -c none -p "$work/isec" "$t" "$c" 2>>"$work/log"
  # Found truth alleles and the calls that found them, in the same order.
  paste <(bcftools query -f '%INFO/BAND\t%CHROM:%POS\n' "$work/isec/0002.vcf") \
        <(bcftools query -f '[%AF]\n' "$work/isec/0003.vcf") > "$work/found.$type"
  bcftools query -f '%INFO/BAND\t%CHROM:%POS\n' "$t" > "$work/bands.$type"
  bcftools query -f '[%AF]\n' "$work/isec/0001.vcf" > "$work/fp.$type"
  bcftools query -f '[%AF]\n' "$work/isec/0003.vcf" > "$work/tp.$type"
  germ=$(bcftools isec -n=2 -c none "$work/germline.$type.vcf.gz" "$c" 2>>"$work/log" | wc -l)
  awk -v l="$label" -v ty="$type" -v germ="$germ" -v work="$work" '
    function afband(x) { x += 0; return x < 0.075 ? "AF<7.5%" : x < 0.15 ? "AF 7.5-15%" : x < 0.3 ? "AF 15-30%" : "AF>=30%" }
    # Recall per band and over the bands from 10 % up; k 0 counts every truth
    # allele, k 1 leaves out the side-file sites.
    function recall(k, tag,   i, b) {
      for (i = 1; i <= n; ++i) { b = bands[i]; if (!total[k, b]) continue
        printf "%-22s %-6s %-30s %7d %7d %7s %9.4f %9.4f\n", l, ty, "recall VAF " b "%" tag, total[k, b], found[k, b], "-",
               found[k, b] / total[k, b], found[k, b] ? sum[k, b] / found[k, b] : 0 }
      if (total10[k]) printf "%-22s %-6s %-30s %7d %7d %7s %9.4f %9s\n", l, ty, "recall VAF>=10%" tag, total10[k],
                             found10[k], "-", found10[k] / total10[k], "-"
    }
    function count(arr, arr10, b, site, af,   k) {
      for (k = 0; k <= 1; ++k) { if (k && (site in side)) continue
        arr[k, b]++; if (b >= 10) arr10[k]++; if (af != "") sum[k, b] += af }
    }
    BEGIN {
      while ((getline s < (work "/side")) > 0) { side[s] = 1; sides++ }
      while ((getline line < (work "/bands." ty)) > 0) { split(line, f, "\t"); count(total, total10, f[1], f[2], "") }
      while ((getline line < (work "/found." ty)) > 0) { split(line, f, "\t"); count(found, found10, f[1], f[2], f[3]) }
      while ((getline a < (work "/tp." ty)) > 0) { tp++; tpb[afband(a)]++ }
      while ((getline a < (work "/fp." ty)) > 0) { fp++; fpb[afband(a)]++ }
      n = split("5 10 20 40", bands, " ")
      recall(0, "")
      if (sides) recall(1, " w/o side sites")
      printf "%-22s %-6s %-30s %7s %7d %7d %9.4f %9s\n", l, ty, "precision", "-", tp, tp + fp, tp + fp ? tp / (tp + fp) : 0, "-"
      m = split("AF<7.5%|AF 7.5-15%|AF 15-30%|AF>=30%", afb, "|")
      for (i = 1; i <= m; ++i) { k = afb[i]; c = tpb[k] + fpb[k]; if (!c) continue
        printf "%-22s %-6s %-30s %7s %7d %7d %9.4f %9s\n", l, ty, "precision " k, "-", tpb[k], c, tpb[k] / c, "-" }
      printf "%-22s %-6s %-30s %7s %7s %7d %9s %9s\n", l, ty, "calls at germline alleles", "-", "-", germ, "-", "-"
      printf "%d %d\n", tp, tp + fp > (work "/precision." ty)
    }'
done
cat "$work/precision.snps" "$work/precision.indels" | awk -v l="$label" '
  { tp += $1; n += $2 }
  END { printf "%-22s %-6s %-30s %7s %7d %7d %9.4f %9s\n", l, "all", "precision", "-", tp, n, n ? tp / n : 0, "-" }'
