#!/usr/bin/env bash
# Makes overlap.bam: 600 pairs of 100-base reads from fragments of about 170
# bases (so most mates overlap), with SNPs and small indels, simulated with mason
# and aligned to ref.fa with bwa mem.
# Coordinate-sorted and indexed. Needs bwa, seqan-apps and samtools.
set -euo pipefail
cd "$(dirname "$0")"
MASON=/usr/lib/seqan/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

$MASON/mason_variator -s 11 -ir ref.fa -ov "$work/vars.vcf" \
  --snp-rate 0.003 --small-indel-rate 0.002 --max-small-indel-size 6 --sv-indel-rate 0 \
  --sv-inversion-rate 0 --sv-translocation-rate 0 --sv-duplication-rate 0 >/dev/null 2>&1
$MASON/mason_simulator --seed 12 --num-threads 1 -ir ref.fa -iv "$work/vars.vcf" -n 600 \
  --fragment-mean-size 170 --fragment-size-std-dev 15 \
  --illumina-read-length 100 -o "$work/r1.fq" -or "$work/r2.fq" >/dev/null 2>&1
cp ref.fa "$work/ref.fa"
bwa index "$work/ref.fa" 2>/dev/null
bwa mem -t 1 -R '@RG\tID:ov1\tSM:sample1\tPL:ILLUMINA' "$work/ref.fa" "$work/r1.fq" "$work/r2.fq" 2>/dev/null \
  | samtools sort -o overlap.bam -
samtools index overlap.bam
