#!/usr/bin/env bash
# Times and scores TNhaplotyper2 (with --bam_output) and TNhaplotyper (with
# --bam_output, --area_info and the dbSNP, COSMIC and PoN files) on the planted somatic set
# at -t 1 and at -t 8 (shards of SHARD bases when given, else the run's own
# choice: 64 on the 5 Mb set, so that shards outnumber threads), beside
# `freebayes -f ref.fa --pooled-continuous tumor.bam normal.bam` run once and
# as 8 region pieces with xargs -P 8, and beside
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
# picks the callers, default "TNhaplotyper2 TNhaplotyper"; KEEP=1 keeps the work
# folder with the runs' logs and timer reports)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
BIN=$PWD/$BUILD_DIR/kestrova
[[ -x $BIN ]] || { echo "run_somatic: build $BIN first (scripts/build)" >&2; exit 1; }
SIM=${SIM:-${TMPDIR:-/tmp}/kestrova_somatic_sim}
work=$(mktemp -d "${TMPDIR:-/tmp}/run_somatic.XXXXXX")
if [[ -n ${KEEP:-} ]]; then
  trap 'echo "run_somatic: work files kept in $work" >&2' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
bench/make_somatic_sim.sh "$SIM" >&2

# shellcheck source=bench/somatic_peers.sh
. bench/somatic_peers.sh
ALGOS=${ALGOS:-TNhaplotyper2 TNhaplotyper}
has() { [[ " $ALGOS " == *" $1 "* ]]; }

echo "load before: $(uptime)"
if has TNhaplotyper2; then
  ours8=$(run_tnh2 8 "${SHARD:+--traverse_param $SHARD}" t8)
  ours1=$(run_tnh2 1 "" t1)
fi
if has TNhaplotyper; then
  tnh8=$(run_tnh 8 "${SHARD:+--traverse_param $SHARD}" h8)
  tnh1=$(run_tnh 1 "" h1)
fi

fb1=$(time_freebayes_once)
fb_regions
fb8=$(time_freebayes_pieces)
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
  # The panel's sites are inactive on purpose: also counted without them.
  GERMLINE="$SIM/germline.vcf.gz" SIDE_SITES="$SIM/pon.vcf.gz" /usr/bin/python3 bench/haplotype_events.py "$work/t8.bam" "$SIM/ref.fa" "$SIM/somatic.vcf.gz"
fi
if has TNhaplotyper; then
  printf 'TNhaplotyper -t 1: %.2f s   -t 8: %.2f s   -t1/-t8: %.2f (target >= 6)\n' "$tnh1" "$tnh8" "$(calc "$tnh1" / "$tnh8")"
  printf 'TNhaplotyper/freebayes at 1: %.3f   at 8: %.3f (target <= 0.5)\n' "$(calc "$tnh1" / "$fb1")" "$(calc "$tnh8" / "$fb8")"
  # A -t 8 wall time far above its CPU / 8 means the run waited for cores.
  printf 'TNhaplotyper CPU (user + sys): -t 1 %s s   -t 8 %s s\n' "$(cpu "$work/h1.log")" "$(cpu "$work/h8.log")"
  for t in pairhmm assemble_region call_region annotate calc; do
    printf 'TNhaplotyper share of %s (-t 8, summed over threads / wall): %s\n' "$t" "$(share "$work/h8.log" "$t")"
  done
fi

# Accuracy. Tumor-only runs with the germline sites listed in the resource.
has TNhaplotyper2 && "$BIN" -t 8 -r "$SIM/ref.fa" -i "$SIM/tumor.bam" --algo TNhaplotyper2 --tumor_sample TUMOR \
  --germline_vcf "$SIM/af.vcf.gz" --pon "$SIM/pon.vcf.gz" "$work/to.vcf.gz" 2>/dev/null
freebayes_baseline
# Somatic sites the side files are planted to filter get recall lines of their own.
side=$(side_sites)
if has TNhaplotyper2; then
  score "$work/t8.vcf.gz" "TNhaplotyper2" "$SIM/pon.vcf.gz"
  score "$work/to.vcf.gz" "TNhaplotyper2 t-only" "$SIM/pon.vcf.gz" | tail -n +2
fi
if has TNhaplotyper; then
  score "$work/h8.vcf.gz" "TNhaplotyper" "$side"
  known_site_counts TNhaplotyper "$work/h8.vcf.gz"
fi
score "$work/base.vcf.gz" "freebayes baseline" | tail -n +2
