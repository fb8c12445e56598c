#!/usr/bin/env bash
# Times and scores TNhaplotyper2 (with --bam_output) and TNhaplotyper (with
# --bam_output, --area_info and the dbSNP, COSMIC and PoN files) on the planted somatic set
# at -t 1 and at -t 8 with --traverse_param 200000 (so that shards outnumber
# threads), beside `freebayes -f ref.fa --pooled-continuous tumor.bam
# normal.bam` run once and as 8 region pieces with xargs -P 8, and beside
# `bcftools mpileup -a AD,DP | bcftools call -mv`; prints the times, -t 1 / -t 8
# (target: at least 6), ours / freebayes at the same parallelism (target: at
# most 0.5), the shares of the "pairhmm", "assemble_region", "call_region" and
# "annotate" timers in the -t 8 run (annotate: under 0.1), how many planted
# alleles the haplotypes carry (bench/haplotype_events.py), and the scores of
# bench/score_somatic.sh: ours in paired mode, ours tumor-only with the
# germline resource, and the packaged baseline (freebayes -F 0.02 -C 2 kept
# where the tumor has 3 ALT observations or more and the normal none with 8
# reads or more). Wall times on a shared machine are noisy: the load average
# is printed with them.
# Run by hand after a build: bench/run_somatic.sh   (BUILD_DIR defaults to build;
# SIM=dir keeps the planted set between runs, MB its size, default 5; ALGOS
# picks the callers, default "TNhaplotyper2 TNhaplotyper")
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
BIN=$PWD/$BUILD_DIR/kestrova
[[ -x $BIN ]] || { echo "run_somatic: build $BIN first (scripts/build)" >&2; exit 1; }
SIM=${SIM:-${TMPDIR:-/tmp}/kestrova_somatic_sim}
work=$(mktemp -d "${TMPDIR:-/tmp}/run_somatic.XXXXXX")
trap 'rm -rf "$work"' EXIT
bench/make_somatic_sim.sh "$SIM" >&2

now() { date +%s.%N; }
calc() { awk -v a="$1" -v b="$3" -v op="$2" 'BEGIN { print (op == "-" ? a - b : a / b) }'; }
run_ours() {  # threads, extra driver words, output stem
  local t0 t1
  t0=$(now)
  "$BIN" -t "$1" $2 -r "$SIM/ref.fa" -i "$SIM/tumor.bam" -i "$SIM/normal.bam" --algo TNhaplotyper2 \
    --tumor_sample TUMOR --normal_sample NORMAL --germline_vcf "$SIM/af.vcf.gz" --pon "$SIM/pon.vcf.gz" \
    --bam_output "$work/$3.bam" "$work/$3.vcf.gz" 2>"$work/$3.log"
  t1=$(now)
  calc "$t1" - "$t0"
}
run_tnh() {  # threads, extra driver words, output stem
  local t0 t1
  t0=$(now)
  "$BIN" -t "$1" $2 -r "$SIM/ref.fa" -i "$SIM/tumor.bam" -i "$SIM/normal.bam" --algo TNhaplotyper \
    --tumor_sample TUMOR --normal_sample NORMAL --dbsnp "$SIM/dbsnp.vcf.gz" --cosmic "$SIM/cosmic.vcf.gz" \
    --pon "$SIM/pon.vcf.gz" --area_info "$work/$3.tsv" --bam_output "$work/$3.bam" "$work/$3.vcf.gz" 2>"$work/$3.log"
  t1=$(now)
  calc "$t1" - "$t0"
}
ALGOS=${ALGOS:-TNhaplotyper2 TNhaplotyper}
has() { [[ " $ALGOS " == *" $1 "* ]]; }
# The timer's share of the run's overall real time, from the run's report.
share() {  # log, timer
  awk -v t="$2" '$1 == t":" { r = $(NF - 1) } $1 == "overall:" { o = $(NF - 1) } END { printf "%.3f", (o > 0 ? r / o : 0) }' "$1"
}

echo "load before: $(uptime)"
if has TNhaplotyper2; then
  ours8=$(run_ours 8 "--traverse_param 200000" t8)
  ours1=$(run_ours 1 "" t1)
fi
if has TNhaplotyper; then
  tnh8=$(run_tnh 8 "--traverse_param 200000" h8)
  tnh1=$(run_tnh 1 "" h1)
fi

t0=$(now)
freebayes -f "$SIM/ref.fa" --pooled-continuous "$SIM/tumor.bam" "$SIM/normal.bam" >"$work/fb1.vcf"
t1=$(now)
fb1=$(calc "$t1" - "$t0")
# Eight pieces of the genome's length, one freebayes each.
awk '{ print $1 "\t" $2 }' "$SIM/ref.fa.fai" | while read -r name length; do
  step=$(( (length + 7) / 8 ))
  for i in 0 1 2 3 4 5 6 7; do
    s=$(( i * step ))
    (( s < length )) && echo "$name:$s-$(( s + step < length ? s + step : length ))"
  done
done >"$work/regions.txt"
t0=$(now)
xargs -P 8 -I{} sh -c 'freebayes -f "$1" --pooled-continuous -r "$2" "$3" "$4" >"$5/fb_$(echo "$2" | tr ":-" "__").vcf"' \
  _ "$SIM/ref.fa" {} "$SIM/tumor.bam" "$SIM/normal.bam" "$work" <"$work/regions.txt"
t1=$(now)
fb8=$(calc "$t1" - "$t0")
t0=$(now)
bcftools mpileup -a AD,DP -f "$SIM/ref.fa" "$SIM/tumor.bam" "$SIM/normal.bam" 2>/dev/null |
  bcftools call -mv -Oz -o "$work/bcf.vcf.gz" 2>/dev/null
t1=$(now)
bcf=$(calc "$t1" - "$t0")
echo "load after: $(uptime)"

printf 'freebayes once: %.2f s   8 pieces: %.2f s   bcftools mpileup | call: %.2f s\n' "$fb1" "$fb8" "$bcf"
if has TNhaplotyper2; then
  printf 'TNhaplotyper2 -t 1: %.2f s   -t 8: %.2f s   -t1/-t8: %.2f (target >= 6)\n' "$ours1" "$ours8" "$(calc "$ours1" / "$ours8")"
  printf 'ours/freebayes at 1: %.3f   at 8: %.3f (target <= 0.5)\n' "$(calc "$ours1" / "$fb1")" "$(calc "$ours8" / "$fb8")"
  for t in pairhmm assemble_region call_region annotate fetch; do
    printf 'share of %s (-t 8, summed over threads / wall): %s\n' "$t" "$(share "$work/t8.log" "$t")"
  done
  /usr/bin/python3 bench/haplotype_events.py "$work/t8.bam" "$SIM/ref.fa" "$SIM/somatic.vcf.gz"
fi
if has TNhaplotyper; then
  printf 'TNhaplotyper -t 1: %.2f s   -t 8: %.2f s   -t1/-t8: %.2f (target >= 6)\n' "$tnh1" "$tnh8" "$(calc "$tnh1" / "$tnh8")"
  printf 'TNhaplotyper/freebayes at 1: %.3f   at 8: %.3f (target <= 0.5)\n' "$(calc "$tnh1" / "$fb1")" "$(calc "$tnh8" / "$fb8")"
  for t in pairhmm assemble_region call_region annotate calc; do
    printf 'TNhaplotyper share of %s (-t 8, summed over threads / wall): %s\n' "$t" "$(share "$work/h8.log" "$t")"
  done
fi

# Accuracy. Tumor-only runs with the germline sites listed in the resource.
has TNhaplotyper2 && "$BIN" -t 8 -r "$SIM/ref.fa" -i "$SIM/tumor.bam" --algo TNhaplotyper2 --tumor_sample TUMOR \
  --germline_vcf "$SIM/af.vcf.gz" --pon "$SIM/pon.vcf.gz" "$work/to.vcf.gz" 2>/dev/null
xargs -P 8 -I{} sh -c 'freebayes -f "$1" --pooled-continuous -F 0.02 -C 2 -r "$2" "$3" "$4" >"$5/base_$(echo "$2" | tr ":-" "__").vcf"' \
  _ "$SIM/ref.fa" {} "$SIM/tumor.bam" "$SIM/normal.bam" "$work" <"$work/regions.txt"
first=$(ls "$work"/base_*.vcf | head -1)
{ grep '^#' "$first"; cat "$work"/base_*.vcf | grep -v '^#'; } | bcftools sort -Oz -o "$work/base_all.vcf.gz" 2>/dev/null
bcftools index -t "$work/base_all.vcf.gz"
samples=$(bcftools query -l "$work/base_all.vcf.gz" | tr '\n' ' ')
ti=$(echo "$samples" | tr ' ' '\n' | grep -n -x TUMOR | cut -d: -f1) ni=$(echo "$samples" | tr ' ' '\n' | grep -n -x NORMAL | cut -d: -f1)
ti=$((ti - 1)) ni=$((ni - 1))
bcftools norm -m -any "$work/base_all.vcf.gz" 2>/dev/null |
  bcftools view -i "FMT/AO[$ti:0]>=3 && FMT/AO[$ni:0]=0 && FMT/DP[$ni:0]>=8" -Oz -o "$work/base.vcf.gz" 2>/dev/null
score() { bench/score_somatic.sh "$SIM/ref.fa" "$SIM/somatic.vcf.gz" "$SIM/germline.vcf.gz" "$@"; }
# The somatic sites the side files are planted to filter (panel_of_normals, and
# germline_risk at dbSNP positions without a COSMIC record) get recall lines of their own.
bcftools isec -C -c all -w1 -Oz -o "$work/dbsnp_only.vcf.gz" "$SIM/dbsnp.vcf.gz" "$SIM/cosmic.vcf.gz"
if has TNhaplotyper2; then
  SIDE_SITES="$SIM/pon.vcf.gz" score "$work/t8.vcf.gz" TUMOR "TNhaplotyper2"
  SIDE_SITES="$SIM/pon.vcf.gz" score "$work/to.vcf.gz" TUMOR "TNhaplotyper2 t-only" | tail -n +2
fi
if has TNhaplotyper; then
  SIDE_SITES="$SIM/pon.vcf.gz $work/dbsnp_only.vcf.gz" score "$work/h8.vcf.gz" TUMOR "TNhaplotyper"
  # Its filters at the known sites: dbSNP IDs, germline_risk, panel_of_normals.
  printf 'TNhaplotyper records with an ID: %s   germline_risk: %s   panel_of_normals: %s\n' \
    "$(bcftools view -H -i 'ID!="."' "$work/h8.vcf.gz" | wc -l)" \
    "$(bcftools view -H -i 'FILTER~"germline_risk"' "$work/h8.vcf.gz" | wc -l)" \
    "$(bcftools view -H -i 'FILTER~"panel_of_normals"' "$work/h8.vcf.gz" | wc -l)"
fi
score "$work/base.vcf.gz" TUMOR "freebayes baseline" | tail -n +2
