#!/usr/bin/env bash
# Times and scores Somalyx's small-variant detector (--disable_detector sv,
# with the set's dbSNP, COSMIC and PoN files, --area_info and --bam_output) on
# the planted somatic set at -t 1 and at -t 8 (shards of SHARD bases when
# given, else the run's own choice: 64 on the 5 Mb set, so that shards outnumber
# threads), beside the project's TNhaplotyper2 and
# TNhaplotyper on the same BAMs at the same threads and `freebayes -f ref.fa
# --pooled-continuous tumor.bam normal.bam` run once and as 8 region pieces
# with xargs -P 8 (the pieces of bench/somatic_peers.sh, shared with
# bench/run_somatic.sh). Prints:
#   speed: wall times, Mb per minute, -t1/-t8 (target: at least 6), the CPU
#   time of both runs, Somalyx /
#   freebayes at the same parallelism (target: at most 0.5), the peers' times;
#   the shares of the "calc" (the active-locus scan; target under 0.15),
#   "assemble_region", "pairhmm", "realign", "calc_region" and "call_region"
#   timers in both runs (the detector times its annotation step inside
#   "call_region", the per-position calls: the annotation target, under 0.1,
#   is met when that share is);
#   regions at the truth: the planted alleles inside an area-info region per
#   band and kind, and those the haplotypes carry (bench/haplotype_events.py);
#   accuracy (bench/score_somatic.sh, PASS and "." records of the -t 8 runs):
#   per band recall and mean tumor AF, precision for SNVs, indels and both,
#   PASS records at germline truth alleles; Somalyx, then the peers, then the
#   freebayes baseline (context: -F 0.02 -C 2, tumor ALT >= 3, normal none with
#   8 reads or more); the known-site filter counts of Somalyx and TNhaplotyper.
# Wall times on a shared machine are noisy: the load average is printed.
# Run by hand after a build: bench/run_somalyx.sh   (BUILD_DIR defaults to
# build; SIM=dir keeps the planted set between runs, MB its size, default 5;
# PEERS picks the peers, default "TNhaplotyper2 TNhaplotyper", "" for none)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
BIN=$PWD/$BUILD_DIR/kestrova
[[ -x $BIN ]] || { echo "run_somalyx: build $BIN first (scripts/build)" >&2; exit 1; }
SIM=${SIM:-${TMPDIR:-/tmp}/kestrova_somatic_sim}
work=$(mktemp -d "${TMPDIR:-/tmp}/run_somalyx.XXXXXX")
trap 'rm -rf "$work"' EXIT
bench/make_somatic_sim.sh "$SIM" >&2
# shellcheck source=bench/somatic_peers.sh
. bench/somatic_peers.sh
PEERS=${PEERS-TNhaplotyper2 TNhaplotyper}
has() { [[ " $PEERS " == *" $1 "* ]]; }

run_somalyx() {  # threads, extra driver words, output stem -> seconds
  timed "$BIN" -t "$1" $2 -r "$SIM/ref.fa" -i "$SIM/tumor.bam" -i "$SIM/normal.bam" --algo Somalyx \
    --tumor_sample TUMOR --normal_sample NORMAL -d "$SIM/dbsnp.vcf.gz" --cosmic "$SIM/cosmic.vcf.gz" \
    --pon "$SIM/pon.vcf.gz" --disable_detector sv --area_info "$work/$3.tsv" --bam_output "$work/$3.bam" \
    "$work/$3.vcf.gz" 2>"$work/$3.log"
}
per_minute() { calc "$mb" / "$(calc "$1" / 60)"; }

mb=$(awk '{ s += $2 } END { printf "%.3f", s / 1e6 }' "$SIM/ref.fa.fai")
echo "load before: $(uptime)"
ours1=$(run_somalyx 1 "" t1)
ours8=$(run_somalyx 8 "${SHARD:+--traverse_param $SHARD}" t8)
if has TNhaplotyper2; then
  tnh2_1=$(run_tnh2 1 "" p1)
  tnh2_8=$(run_tnh2 8 "${SHARD:+--traverse_param $SHARD}" p8)
fi
if has TNhaplotyper; then
  tnh1=$(run_tnh 1 "" h1)
  tnh8=$(run_tnh 8 "${SHARD:+--traverse_param $SHARD}" h8)
fi
fb1=$(time_freebayes_once)
fb_regions
fb8=$(time_freebayes_pieces)
echo "load after: $(uptime)"

printf 'Somalyx small variants, %s Mb: -t 1 %.2f s (%.2f Mb/min)   -t 8 %.2f s (%.2f Mb/min)   -t1/-t8 %.2f (target >= 6)\n' \
  "$mb" "$ours1" "$(per_minute "$ours1")" "$ours8" "$(per_minute "$ours8")" "$(calc "$ours1" / "$ours8")"
printf 'Somalyx CPU (user + sys): -t 1 %s s   -t 8 %s s\n' "$(cpu "$work/t1.log")" "$(cpu "$work/t8.log")"
printf 'freebayes --pooled-continuous once: %.2f s   8 pieces: %.2f s\n' "$fb1" "$fb8"
printf 'Somalyx/freebayes at 1: %.3f   at 8: %.3f (target <= 0.5)\n' "$(calc "$ours1" / "$fb1")" "$(calc "$ours8" / "$fb8")"
has TNhaplotyper2 && printf 'TNhaplotyper2 -t 1: %.2f s   -t 8: %.2f s\n' "$tnh2_1" "$tnh2_8"
has TNhaplotyper && printf 'TNhaplotyper -t 1: %.2f s   -t 8: %.2f s\n' "$tnh1" "$tnh8"
for t in calc assemble_region pairhmm realign calc_region call_region; do
  printf 'share of %-16s -t 1: %s   -t 8 (summed over threads): %s\n' "$t" "$(share "$work/t1.log" "$t")" \
    "$(share "$work/t8.log" "$t")"
done
cmp -s "$work/t1.tsv" "$work/t8.tsv" && echo "area info: -t 1 and -t 8 identical" || echo "area info: -t 1 and -t 8 DIFFER"

# Regions at the truth: each planted allele inside some area-info region
# (1-based, both ends included), per band and kind.
gzip -dc "$SIM/somatic.vcf.gz" | awk -F'\t' '
  FNR == NR { if ($1 !~ /^#/) { n[$1]++; s[$1, n[$1]] = $2; e[$1, n[$1]] = $3 } next }
  $1 ~ /^#/ { next }
  { band = "?"; if (match($8, /BAND=[0-9]+/)) band = substr($8, RSTART + 5, RLENGTH - 5)
    kind = (length($4) == 1 && length($5) == 1) ? "SNV" : "indel"
    hit = 0; for (i = 1; i <= n[$1]; i++) if (s[$1, i] <= $2 && $2 <= e[$1, i]) { hit = 1; break }
    tot[band " " kind]++; got[band " " kind] += hit }
  END { for (k in tot) printf "regions at the truth, band %s: %d / %d (%.3f)\n", k, got[k], tot[k], got[k] / tot[k] }
' "$work/t8.tsv" - | sort -t' ' -k6n
side=$(side_sites)
GERMLINE="$SIM/germline.vcf.gz" SIDE_SITES="$side" /usr/bin/python3 bench/haplotype_events.py "$work/t8.bam" "$SIM/ref.fa" "$SIM/somatic.vcf.gz"

# Accuracy of the -t 8 runs.
freebayes_baseline
score "$work/t8.vcf.gz" "Somalyx" "$side"
known_site_counts Somalyx "$work/t8.vcf.gz"
if has TNhaplotyper2; then score "$work/p8.vcf.gz" "TNhaplotyper2" "$SIM/pon.vcf.gz" | tail -n +2; fi
if has TNhaplotyper; then
  score "$work/h8.vcf.gz" "TNhaplotyper" "$side" | tail -n +2
  known_site_counts TNhaplotyper "$work/h8.vcf.gz"
fi
score "$work/base.vcf.gz" "freebayes baseline" | tail -n +2
