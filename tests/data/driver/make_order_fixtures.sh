#!/usr/bin/env bash
# Makes the fixtures of the whole-run tests of files whose records are not in
# the order their header claims (@HD SO:coordinate):
#   backwards.bam, backwards.cram  two pairs of 100-base reads of chr1 of
#       ../readdata/bam/ref.fa, stored as pair a (1000, 1200) then pair b (1000,
#       1200): the third record goes back. samtools indexes the CRAM as it is; it
#       refuses to index the BAM, so the BAM is written uncompressed (BGZF level
#       0) twice, in file order and sorted, and takes the sorted twin's index:
#       every record sits at the same virtual offset in both.
# Needs samtools.
set -euo pipefail
cd "$(dirname "$0")"
ref=../readdata/bam/ref.fa
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seq1=$(samtools faidx "$ref" chr1:1000-1099 | grep -v '^>' | tr -d '\n')
seq2=$(samtools faidx "$ref" chr1:1200-1299 | grep -v '^>' | tr -d '\n')
qual=$(printf 'I%.0s' $(seq 100))
{
  printf '@HD\tVN:1.6\tSO:coordinate\n'
  awk '{printf "@SQ\tSN:%s\tLN:%s\n", $1, $2}' "$ref.fai"
  printf '@RG\tID:grp1\tSM:sample1\n'
} > "$work/header.sam"
record() {  # name flag pos mate-pos tlen seq
  printf '%s\t%s\tchr1\t%s\t60\t100M\t=\t%s\t%s\t%s\t%s\tRG:Z:grp1\n' "$1" "$2" "$3" "$4" "$5" "$6" "$qual"
}
{
  cat "$work/header.sam"
  record a 99 1000 1200 300 "$seq1"
  record a 147 1200 1000 -300 "$seq2"
  record b 99 1000 1200 300 "$seq1"
  record b 147 1200 1000 -300 "$seq2"
} > "$work/backwards.sam"
{
  cat "$work/header.sam"
  record a 99 1000 1200 300 "$seq1"
  record b 99 1000 1200 300 "$seq1"
  record a 147 1200 1000 -300 "$seq2"
  record b 147 1200 1000 -300 "$seq2"
} > "$work/sorted.sam"

samtools view --no-PG -u -o backwards.bam "$work/backwards.sam"
samtools view --no-PG -u -o "$work/sorted.bam" "$work/sorted.sam"
samtools index "$work/sorted.bam"
cp "$work/sorted.bam.bai" backwards.bam.bai

samtools view --no-PG -C -T "$ref" -o backwards.cram "$work/backwards.sam"
samtools index backwards.cram
