#!/usr/bin/env bash
# Measures what the Realigner changes on a simulation made by
# bench/make_sim_bam.sh or bench/make_hard_sim.sh (which keep mason's true
# alignments as true.bam):
#   bench/realign_accuracy.sh SIM_DIR
# Realigns SIM_DIR/sim.bam without and with the planted indels as known sites
# (-k truth.vcf.gz), then prints
# - the read counts of tests/data/algo/realign/check_realign.py against the
#   list of bench/planted_indel_reads.py: reads whose true alignment carries a
#   planted indel that the input shows as mismatches, how many of them carry it
#   afterwards, reads that lost a planted indel, and indels that reads carry
#   against their truth before and after;
# - kestrova Genotyper, bcftools mpileup -B -f ref.fa -a AD,DP | bcftools call
#   -mv and kestrova Haplotyper scored with bench/score_calls.sh on the input
#   and on both realigned BAMs, and the indel errors (FN + FP) of each;
# - for the indels that Genotyper and bcftools miss, how the reads that carry
#   them are aligned (bench/missed_indel_reads.py).
# THREADS (default 8); BUILD_DIR (build); work files go to SIM_DIR/accuracy
# and are reused when present (remove that folder after a rebuild).
set -euo pipefail
cd "$(dirname "$0")/.."
sim=$(cd "$1" && pwd)
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
K=$(pwd)/$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "realign_accuracy: build $K first (scripts/build)" >&2; exit 1; }
for f in ref.fa sim.bam true.bam truth.vcf.gz; do
  [[ -s $sim/$f ]] || { echo "realign_accuracy: $sim/$f missing (make it with bench/make_sim_bam.sh)" >&2; exit 1; }
done
work=$sim/accuracy
mkdir -p "$work"
ref=$sim/ref.fa

[[ -s $work/truth.tsv ]] ||
  /usr/bin/python3 bench/planted_indel_reads.py "$ref" "$sim/truth.vcf.gz" "$sim/true.bam" > "$work/truth.tsv"
[[ -s $work/plain.bam ]] ||
  "$K" -t "$THREADS" -r "$ref" -i "$sim/sim.bam" --temp_dir "$work" --algo Realigner "$work/plain.bam" 2>"$work/plain.log"
[[ -s $work/known.bam ]] ||
  "$K" -t "$THREADS" -r "$ref" -i "$sim/sim.bam" --temp_dir "$work" --algo Realigner -k "$sim/truth.vcf.gz" \
    "$work/known.bam" 2>"$work/known.log"

echo "data: $sim; load: $(uptime | sed 's/.*load average: //')"
echo "reads: shown_as_mismatches fixed lost false_before false_after"
for run in plain known; do
  echo "  $run: $(/usr/bin/python3 tests/data/algo/realign/check_realign.py "$ref" "$work/truth.tsv" "$sim/sim.bam" \
    "$work/$run.bam")"
done

call() {  # bam stem
  local bam=$1 stem=$2
  [[ -s $work/$stem.geno.vcf.gz ]] ||
    "$K" -t "$THREADS" -r "$ref" -i "$bam" --algo Genotyper --var_type both "$work/$stem.geno.vcf.gz" 2>/dev/null
  [[ -s $work/$stem.hap.vcf.gz ]] ||
    "$K" -t "$THREADS" -r "$ref" -i "$bam" --algo Haplotyper "$work/$stem.hap.vcf.gz" 2>/dev/null
  [[ -s $work/$stem.bcf.vcf.gz ]] ||
    bcftools mpileup -B -f "$ref" -a AD,DP "$bam" 2>/dev/null | bcftools call -mv -Oz -o "$work/$stem.bcf.vcf.gz" 2>/dev/null
}
call "$sim/sim.bam" input
call "$work/plain.bam" plain
call "$work/known.bam" known
for caller in geno:Genotyper bcf:bcftools hap:Haplotyper; do
  for stem in input plain known; do
    bench/score_calls.sh "$ref" "$sim/truth.vcf.gz" "$work/$stem.${caller%%:*}.vcf.gz" "" "${caller#*:}_$stem"
  done | awk 'NR == 1 || !/^calls /' | tee "$work/${caller%%:*}.scores"
done
echo "indel errors (FN + FP) and SNP errors per caller: input -> plain realigned -> realigned with known sites"
for caller in geno bcf hap; do
  awk -v c="$caller" 'tolower($2) ~ /^indel/ { ie[++n] = $6 + $7 } tolower($2) ~ /^snp/ { se[++m] = $6 + $7 }
    END { printf "%-5s indel %d -> %d (%+.1f%%) -> %d (%+.1f%%); snp %d -> %d -> %d\n", c, ie[1], ie[2],
            100 * (ie[2] - ie[1]) / ie[1], ie[3], 100 * (ie[3] - ie[1]) / ie[1], se[1], se[2], se[3] }' \
    "$work/$caller.scores"
done
echo "indels the pileup callers missed, and how the reads that carry them are aligned:"
for caller in geno bcf; do
  for stem in input plain; do
    bam=$work/plain.bam
    [[ $stem == input ]] && bam=$sim/sim.bam
    /usr/bin/python3 bench/missed_indel_reads.py "$ref" "$sim/truth.vcf.gz" "$work/truth.tsv" \
      "$work/$stem.$caller.vcf.gz" "$bam" | sed "s/^/  $caller $stem, /"
  done
done
