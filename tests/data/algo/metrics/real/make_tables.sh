#!/usr/bin/env bash
# Makes Picard 2.27's tables for the real-reads test: the NA12878 chr17 slice of
# the third-party test data (gatk/.../NA12878.chr17_69k_70k.dictFix.bam on
# human_g1k_v37.chr17_1Mb.fasta) with targets.interval_list and
# baits.interval_list (written here; one target lies where no read is), as
# CollectMultipleMetrics and CollectHsMetrics write them, the lines naming the
# run and its date left out. Picard refuses the BAM's sequence checksums (made
# for the whole chr17), so it reads a copy without them.
# Needs samtools and picard-tools with R (scripts/setup).
set -euo pipefail
cd "$(dirname "$0")"
res=../../../../../../shared/testdata/gatk/src/test/resources
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sq=$'@HD\tVN:1.6\n@SQ\tSN:17\tLN:1000000'
printf '%s\n17\t69050\t69200\t+\tt1\n17\t69300\t69420\t+\tt2\n17\t69600\t69800\t+\tt3\n17\t69900\t69960\t+\tt4\n17\t500000\t500300\t+\tempty\n' "$sq" > targets.interval_list
printf '%s\n17\t69000\t69250\t+\tb1\n17\t69280\t69450\t+\tb2\n17\t69580\t69850\t+\tb3\n17\t69880\t69990\t+\tb4\n' "$sq" > baits.interval_list

samtools view -H "$res/NA12878.chr17_69k_70k.dictFix.bam" | sed 's/\tM5:[^\t]*//' > "$work/header.sam"
samtools reheader "$work/header.sam" "$res/NA12878.chr17_69k_70k.dictFix.bam" > "$work/reads.bam"
samtools index "$work/reads.bam"

picard() { PicardCommandLine "$@" VALIDATION_STRINGENCY=SILENT >/dev/null 2>"$work/log" || { cat "$work/log"; exit 1; }; }
picard CollectMultipleMetrics I="$work/reads.bam" R="$res/human_g1k_v37.chr17_1Mb.fasta" O="$work/mm" PROGRAM=null \
  PROGRAM=CollectAlignmentSummaryMetrics PROGRAM=MeanQualityByCycle PROGRAM=QualityScoreDistribution \
  PROGRAM=CollectGcBiasMetrics PROGRAM=CollectInsertSizeMetrics PROGRAM=CollectBaseDistributionByCycle \
  PROGRAM=CollectQualityYieldMetrics \
  EXTRA_ARGUMENT=MeanQualityByCycle::PF_READS_ONLY=true \
  EXTRA_ARGUMENT=QualityScoreDistribution::PF_READS_ONLY=true \
  EXTRA_ARGUMENT=CollectQualityYieldMetrics::USE_ORIGINAL_QUALITIES=false \
  EXTRA_ARGUMENT=CollectGcBiasMetrics::ALSO_IGNORE_DUPLICATES=true \
  EXTRA_ARGUMENT=CollectGcBiasMetrics::METRIC_ACCUMULATION_LEVEL=SAMPLE \
  EXTRA_ARGUMENT=CollectGcBiasMetrics::METRIC_ACCUMULATION_LEVEL=LIBRARY \
  EXTRA_ARGUMENT=CollectGcBiasMetrics::METRIC_ACCUMULATION_LEVEL=READ_GROUP
picard CollectHsMetrics I="$work/reads.bam" R="$res/human_g1k_v37.chr17_1Mb.fasta" O="$work/mm.hs_metrics" \
  TARGET_INTERVALS=targets.interval_list BAIT_INTERVALS=baits.interval_list

mkdir -p picard
rm -f picard/*
for f in "$work"/mm.*_metrics; do
  name=$(basename "$f")
  grep -v -e '^# ' -e '^## htsjdk' "$f" > "picard/${name#mm.}.txt"
done
awk -F'\t' 'NF < 5 || $4 != "0" || $5 != "0"' picard/gc_bias.detail_metrics.txt > "$work/detail"
mv "$work/detail" picard/gc_bias.detail_metrics.txt
