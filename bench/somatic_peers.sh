# shellcheck shell=bash
# Pieces shared by the tumor-normal benches on the planted somatic set
# (sourced by bench/run_somatic.sh and bench/run_somalyx.sh; not run alone).
# The caller sets BIN (the kestrova binary), SIM (the planted set,
# bench/make_somatic_sim.sh) and work (a scratch folder) first.
# Gives: now, calc, share (timer share of a run's report), cpu, run_tnh2 and
# run_tnh (the project's TNhaplotyper2 and TNhaplotyper, timed), the freebayes
# pieces (fb_regions, time_freebayes_once, time_freebayes_pieces,
# freebayes_baseline) and score (bench/score_somatic.sh against the set).

now() { date +%s.%N; }
calc() { awk -v a="$1" -v b="$3" -v op="$2" 'BEGIN { print (op == "-" ? a - b : op == "*" ? a * b : a / b) }'; }
# The timer's real time over the run's overall real time, from the run's report
# (summed over threads, so above 1 is possible with more than one thread).
share() {  # log, timer
  awk -v t="$2" '$1 == t":" { r = $(NF - 1) } $1 == "overall:" { o = $(NF - 1) } END { printf "%.3f", (o > 0 ? r / o : 0) }' "$1"
}
# The run's user plus system CPU seconds, from its report: on a loaded machine
# a steadier reading than the wall time.
cpu() {  # log
  awk '$1 == "overall:" { printf "%.2f", $4 + $6 }' "$1"
}
# Runs the command (its output goes where its own redirections say) and
# prints its wall time in seconds.
timed() {
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  calc "$t1" - "$t0"
}

run_tnh2() {  # threads, extra driver words, output stem -> seconds
  timed "$BIN" -t "$1" $2 -r "$SIM/ref.fa" -i "$SIM/tumor.bam" -i "$SIM/normal.bam" --algo TNhaplotyper2 \
    --tumor_sample TUMOR --normal_sample NORMAL --germline_vcf "$SIM/af.vcf.gz" --pon "$SIM/pon.vcf.gz" \
    --bam_output "$work/$3.bam" "$work/$3.vcf.gz" 2>"$work/$3.log"
}
run_tnh() {  # threads, extra driver words, output stem -> seconds
  timed "$BIN" -t "$1" $2 -r "$SIM/ref.fa" -i "$SIM/tumor.bam" -i "$SIM/normal.bam" --algo TNhaplotyper \
    --tumor_sample TUMOR --normal_sample NORMAL --dbsnp "$SIM/dbsnp.vcf.gz" --cosmic "$SIM/cosmic.vcf.gz" \
    --pon "$SIM/pon.vcf.gz" --area_info "$work/$3.tsv" --bam_output "$work/$3.bam" "$work/$3.vcf.gz" 2>"$work/$3.log"
}

# Eight pieces of each contig's length, one region a line, in $work/regions.txt.
fb_regions() {
  awk '{ print $1 "\t" $2 }' "$SIM/ref.fa.fai" | while read -r name length; do
    step=$(( (length + 7) / 8 ))
    for i in 0 1 2 3 4 5 6 7; do
      s=$(( i * step ))
      (( s < length )) && echo "$name:$s-$(( s + step < length ? s + step : length ))"
    done
  done >"$work/regions.txt"
}
freebayes_once() {
  freebayes -f "$SIM/ref.fa" --pooled-continuous "$SIM/tumor.bam" "$SIM/normal.bam" >"$work/fb1.vcf"
}
time_freebayes_once() {  # -> seconds
  timed freebayes_once
}
# Runs freebayes on the pieces of $work/regions.txt, 8 at once, into
# $work/PREFIX_<region>.vcf; extra freebayes words after the prefix.
freebayes_pieces() {  # prefix, extra words...
  local prefix=$1
  shift
  xargs -P 8 -I{} sh -c 'p=$1 r=$2 t=$3 n=$4 w=$5 pre=$6; shift 6
    freebayes -f "$r" --pooled-continuous "$@" -r "$p" "$t" "$n" >"$w/${pre}_$(echo "$p" | tr ":-" "__").vcf"' \
    _ {} "$SIM/ref.fa" "$SIM/tumor.bam" "$SIM/normal.bam" "$work" "$prefix" "$@" <"$work/regions.txt"
}
time_freebayes_pieces() {  # -> seconds
  timed freebayes_pieces fb
}
# The packaged baseline, $work/base.vcf.gz: freebayes -F 0.02 -C 2 kept where
# the tumor has 3 ALT observations or more and the normal none with 8 reads or
# more.
freebayes_baseline() {
  local first samples ti ni
  freebayes_pieces base -F 0.02 -C 2
  first=$(ls "$work"/base_*.vcf | head -1)
  { grep '^#' "$first"; cat "$work"/base_*.vcf | grep -v '^#'; } | bcftools sort -Oz -o "$work/base_all.vcf.gz" 2>/dev/null
  bcftools index -t "$work/base_all.vcf.gz"
  samples=$(bcftools query -l "$work/base_all.vcf.gz" | tr '\n' ' ')
  ti=$(echo "$samples" | tr ' ' '\n' | grep -n -x TUMOR | cut -d: -f1) ni=$(echo "$samples" | tr ' ' '\n' | grep -n -x NORMAL | cut -d: -f1)
  ti=$((ti - 1)) ni=$((ni - 1))
  bcftools norm -m -any "$work/base_all.vcf.gz" 2>/dev/null |
    bcftools view -i "FMT/AO[$ti:0]>=3 && FMT/AO[$ni:0]=0 && FMT/DP[$ni:0]>=8" -Oz -o "$work/base.vcf.gz" 2>/dev/null
}
score() {  # calls, label, side-site files (optional, see bench/score_somatic.sh)
  SIDE_SITES=${3:-} bench/score_somatic.sh "$SIM/ref.fa" "$SIM/somatic.vcf.gz" "$SIM/germline.vcf.gz" "$1" TUMOR "$2"
}
# The side-site files of a run with the panel, dbSNP and COSMIC files: the
# panel's positions, and dbSNP positions without a COSMIC record (germline_risk
# there, whatever the alleles).
side_sites() {
  bcftools isec -C -c all -w1 -Oz -o "$work/dbsnp_only.vcf.gz" "$SIM/dbsnp.vcf.gz" "$SIM/cosmic.vcf.gz"
  echo "$SIM/pon.vcf.gz $work/dbsnp_only.vcf.gz"
}
# The known-site filters of a tumor-normal caller's output.
known_site_counts() {  # label, calls
  printf '%s records with an ID: %s   germline_risk: %s   panel_of_normals: %s\n' "$1" \
    "$(bcftools view -H -i 'ID!="."' "$2" | wc -l)" \
    "$(bcftools view -H -i 'FILTER~"germline_risk"' "$2" | wc -l)" \
    "$(bcftools view -H -i 'FILTER~"panel_of_normals"' "$2" | wc -l)"
}
