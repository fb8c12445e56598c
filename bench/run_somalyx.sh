#!/usr/bin/env bash
# Times Somalyx's small-variant detector (--disable_detector sv, with
# --area_info and --bam_output) on the planted somatic set at -t 1 and at -t 8
# with --traverse_param 200000 (so that shards outnumber threads); prints the
# wall times, Mb per minute, -t1/-t8 (target: at least 6), the shares of the
# "calc" (the active-locus scan; target under 0.15), "assemble_region",
# "pairhmm", "realign" and "calc_region" timers in both runs, the planted
# alleles inside an area-info region per band and kind ("regions at the
# truth"), and those the haplotypes carry (bench/haplotype_events.py).
# Wall times on a shared machine are noisy: the load average is printed.
# Run by hand after a build: bench/run_somalyx.sh   (BUILD_DIR defaults to
# build; SIM=dir keeps the planted set between runs, MB its size, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
BIN=$PWD/$BUILD_DIR/kestrova
[[ -x $BIN ]] || { echo "run_somalyx: build $BIN first (scripts/build)" >&2; exit 1; }
SIM=${SIM:-${TMPDIR:-/tmp}/kestrova_somatic_sim}
work=$(mktemp -d "${TMPDIR:-/tmp}/run_somalyx.XXXXXX")
trap 'rm -rf "$work"' EXIT
bench/make_somatic_sim.sh "$SIM" >&2

now() { date +%s.%N; }
calc() { awk -v a="$1" -v b="$3" -v op="$2" 'BEGIN { print (op == "-" ? a - b : op == "*" ? a * b : a / b) }'; }
run_ours() {  # threads, extra driver words, output stem
  local t0 t1
  t0=$(now)
  "$BIN" -t "$1" $2 -r "$SIM/ref.fa" -i "$SIM/tumor.bam" -i "$SIM/normal.bam" --algo Somalyx \
    --tumor_sample TUMOR --normal_sample NORMAL --disable_detector sv --area_info "$work/$3.tsv" \
    --bam_output "$work/$3.bam" "$work/$3.vcf.gz" 2>"$work/$3.log"
  t1=$(now)
  calc "$t1" - "$t0"
}
# The timer's real time over the run's overall real time, from the run's report
# (summed over threads, so above 1 is possible with -t 8).
share() {  # log, timer
  awk -v t="$2" '$1 == t":" { r = $(NF - 1) } $1 == "overall:" { o = $(NF - 1) } END { printf "%.3f", (o > 0 ? r / o : 0) }' "$1"
}

mb=$(awk '{ s += $2 } END { printf "%.3f", s / 1e6 }' "$SIM/ref.fa.fai")
echo "load before: $(uptime)"
ours1=$(run_ours 1 "" t1)
ours8=$(run_ours 8 "--traverse_param 200000" t8)
echo "load after: $(uptime)"
printf 'Somalyx small variants, %s Mb: -t 1 %.2f s (%.2f Mb/min)   -t 8 %.2f s (%.2f Mb/min)   -t1/-t8 %.2f (target >= 6)\n' \
  "$mb" "$ours1" "$(calc "$mb" / "$(calc "$ours1" / 60)")" "$ours8" "$(calc "$mb" / "$(calc "$ours8" / 60)")" \
  "$(calc "$ours1" / "$ours8")"
for t in calc assemble_region pairhmm realign calc_region; do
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
/usr/bin/python3 bench/haplotype_events.py "$work/t8.bam" "$SIM/ref.fa" "$SIM/somatic.vcf.gz"
