#!/usr/bin/env bash
# Makes the fixture of the variant-calling metric tests and Picard's tables:
#   calls.vcf.gz and dbsnp.vcf.gz (+ .tbi) from make_calls.py, over
#   tests/data/readdata/bam/ref.fa;
#   picard/fixture.variant_calling_{summary,detail}_metrics.txt: Picard 2.27's
#   CollectVariantCallingMetrics on them;
#   picard/freebayes.variant_calling_{summary,detail}_metrics.txt: the same on
#   real calls of the third-party data, freebayes' calls on its tiny chr22
#   slice (freebayes/test/regression_baseline/tiny_chr22_full.vcf) with the
#   GIAB truth of that slice (tiny/NA12878.chr22.tiny.giab.vcf) as dbSNP; the
#   truth's header gains the contig line it lacks (prepare_freebayes below,
#   which the test repeats).
# The lines naming the run and its date are left out.
# Needs python3, bgzip, tabix and picard-tools (scripts/setup).
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 make_calls.py ../../../readdata/bam/ref.fa "$work"
for f in calls dbsnp; do
  bgzip -c "$work/$f.vcf" > $f.vcf.gz
  tabix -f -p vcf $f.vcf.gz
done

# freebayes' calls and the truth as dbSNP, bgzipped and indexed into $1.
prepare_freebayes() {
  local fb=../../../../../../shared/testdata/freebayes/test
  bgzip -c $fb/regression_baseline/tiny_chr22_full.vcf > "$1/freebayes.vcf.gz"
  sed '1a ##contig=<ID=q,length=12356>' $fb/tiny/NA12878.chr22.tiny.giab.vcf | bgzip -c > "$1/giab.vcf.gz"
  tabix -p vcf "$1/freebayes.vcf.gz"
  tabix -p vcf "$1/giab.vcf.gz"
}
prepare_freebayes "$work"

picard() { PicardCommandLine "$@" >/dev/null 2>"$work/log" || { cat "$work/log"; exit 1; }; }
picard CollectVariantCallingMetrics I=calls.vcf.gz DBSNP=dbsnp.vcf.gz O="$work/fixture"
picard CollectVariantCallingMetrics I="$work/freebayes.vcf.gz" DBSNP="$work/giab.vcf.gz" O="$work/freebayes"

mkdir -p picard
rm -f picard/*
for f in "$work"/*.variant_calling_*_metrics; do
  grep -v -e '^# ' -e '^## htsjdk' "$f" > "picard/$(basename "$f").txt"
done
