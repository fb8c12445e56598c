#!/usr/bin/env bash
# Makes the fixture of the read-metric tests and Picard's tables for it:
#   metrics.fa (+.fai, .dict), metrics.bam (+.bai), targets.interval_list,
#   exome.baits.interval_list, deep.bam (+.bai) and deep.interval_list from
#   make_fixture.py;
#   picard/*: the tables of Picard 2.27 on metrics.bam (CollectMultipleMetrics
#   with the programs the read metrics mirror, CollectGcBiasMetrics at every
#   accumulation level with and without duplicates, CollectHsMetrics on both
#   BAMs, deep.bam with deep.interval_list as targets and baits), with
#   the lines naming the run and its date left out.
# The settings that our algorithms fix are passed to Picard: mean quality and
# quality distribution over PF reads only, quality yield of the stored qualities.
# Needs python3-pysam, samtools and picard-tools with R (scripts/setup).
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 make_fixture.py .
samtools faidx metrics.fa
for bam in metrics deep; do
  samtools view -b -o $bam.bam $bam.sam
  rm $bam.sam
  samtools index $bam.bam
done

picard() { PicardCommandLine "$@" VALIDATION_STRINGENCY=SILENT >/dev/null 2>"$work/log" || { cat "$work/log"; exit 1; }; }
picard CollectMultipleMetrics I=metrics.bam R=metrics.fa O="$work/mm" PROGRAM=null \
  PROGRAM=CollectAlignmentSummaryMetrics PROGRAM=MeanQualityByCycle PROGRAM=QualityScoreDistribution \
  PROGRAM=CollectInsertSizeMetrics PROGRAM=CollectBaseDistributionByCycle PROGRAM=CollectQualityYieldMetrics \
  EXTRA_ARGUMENT=MeanQualityByCycle::PF_READS_ONLY=true \
  EXTRA_ARGUMENT=QualityScoreDistribution::PF_READS_ONLY=true \
  EXTRA_ARGUMENT=CollectQualityYieldMetrics::USE_ORIGINAL_QUALITIES=false
picard CollectGcBiasMetrics I=metrics.bam R=metrics.fa O="$work/gc_bias.detail_metrics" \
  S="$work/gc_bias.summary_metrics" CHART="$work/gc.pdf" ALSO_IGNORE_DUPLICATES=true \
  METRIC_ACCUMULATION_LEVEL=ALL_READS METRIC_ACCUMULATION_LEVEL=SAMPLE \
  METRIC_ACCUMULATION_LEVEL=LIBRARY METRIC_ACCUMULATION_LEVEL=READ_GROUP
picard CollectHsMetrics I=metrics.bam R=metrics.fa O="$work/hs_metrics" \
  TARGET_INTERVALS=targets.interval_list BAIT_INTERVALS=exome.baits.interval_list
picard CollectHsMetrics I=deep.bam R=metrics.fa O="$work/deep_hs_metrics" \
  TARGET_INTERVALS=deep.interval_list BAIT_INTERVALS=deep.interval_list

mkdir -p picard
rm -f picard/*
for f in "$work"/mm.*_metrics "$work"/gc_bias.*_metrics "$work"/*hs_metrics; do
  name=$(basename "$f")
  grep -v -e '^# ' -e '^## htsjdk' "$f" > "picard/${name#mm.}.txt"
done
# Picard lists every GC value of every level; those without windows or reads
# tell nothing and would only make the file large.
awk -F'\t' 'NF < 5 || $4 != "0" || $5 != "0"' picard/gc_bias.detail_metrics.txt > "$work/detail"
mv "$work/detail" picard/gc_bias.detail_metrics.txt
