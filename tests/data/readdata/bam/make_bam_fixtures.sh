#!/usr/bin/env bash
# Makes the BAM fixtures of the read tests from a small random reference:
#   short.bam  paired 100-base reads simulated with mason_simulator (SNPs and small
#              indels from mason_variator), aligned with bwa mem -a, plus unplaceable
#              pairs that end up in the unmapped tail;
#   long.bam   1.5-14 kb reads (a third of them chimeric) with aux fields of every
#              type including B arrays, aligned with minimap2 (secondary alignments
#              with SEQ "*", supplementary alignments with hard clips).
# Each is coordinate-sorted and indexed with samtools. ref.fa has a contig (chr4)
# without reads. Needs bwa, minimap2, seqan-apps and samtools (scripts/setup).
set -euo pipefail
cd "$(dirname "$0")"
MASON=/usr/lib/seqan/bin
PY=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

$PY make_fixtures.py reference 1 "$work/sim.fa" ref.fa
samtools faidx ref.fa
$MASON/mason_variator -s 2 -ir "$work/sim.fa" -ov "$work/vars.vcf" \
  --snp-rate 0.002 --small-indel-rate 0.0008 --max-small-indel-size 8 --sv-indel-rate 0 \
  --sv-inversion-rate 0 --sv-translocation-rate 0 --sv-duplication-rate 0 >/dev/null 2>&1
$MASON/mason_simulator --seed 3 --num-threads 1 -ir "$work/sim.fa" -iv "$work/vars.vcf" -n 2500 \
  --illumina-read-length 100 -o "$work/r1.fq" -or "$work/r2.fq" >/dev/null 2>&1
$PY make_fixtures.py unplaced 4 "$work/r1.fq" "$work/r2.fq" 60

bwa index ref.fa 2>/dev/null
bwa mem -a -t 1 -R '@RG\tID:grp1\tSM:sample1\tPL:ILLUMINA' ref.fa "$work/r1.fq" "$work/r2.fq" 2>/dev/null \
  | samtools sort -o short.bam -
samtools index short.bam
rm -f ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa

$PY make_fixtures.py long 5 "$work/sim.fa" "$work/long.fq" 90
minimap2 -a -x map-ont -y --secondary=yes -N 2 -t 1 -R '@RG\tID:ont1\tSM:sample1\tPL:ONT' \
  ref.fa "$work/long.fq" 2>/dev/null | samtools sort -o long.bam -
samtools index long.bam
