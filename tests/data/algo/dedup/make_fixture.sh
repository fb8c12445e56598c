#!/usr/bin/env bash
# Makes the duplicate-marking fixtures of this folder and what Picard 2.27
# makes of them, so that the tests need no Picard:
#   sim.bam                  simulate_duplicates.py: pairs, unpaired reads and
#                            pairs with an unmapped mate, with PCR and optical
#                            duplicates (names M1:57:FC1:1:TILE:X:Y)
#   sim.picard_dups.txt      name and flag of every record Picard's
#                            MarkDuplicates OPTICAL_DUPLICATE_PIXEL_DISTANCE=100
#                            flags 0x400
#   sim.picard.metrics       its duplication metrics
#   mates.picard_fixed.txt   name, flag and insert size of every record that
#                            Picard's FixMateInformation ADD_MATE_CIGAR=true
#                            changes in sim.bam with wrong mate fields (made
#                            by corrupt_mates.py; the tests make it again)
# Run by hand from anywhere: tests/data/algo/dedup/make_fixture.sh
set -euo pipefail
cd "$(dirname "$0")"
PY=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

$PY simulate_duplicates.py "$work" 320 11 | samtools sort -o sim.bam - 2>/dev/null
samtools index sim.bam
PicardCommandLine MarkDuplicates I=sim.bam O="$work/marked.bam" M=sim.picard.metrics \
  OPTICAL_DUPLICATE_PIXEL_DISTANCE=100 VALIDATION_STRINGENCY=SILENT >/dev/null 2>&1
samtools view -f 0x400 "$work/marked.bam" | cut -f 1,2 > sim.picard_dups.txt
# The metrics without the header lines that name this run's paths and time.
sed -i -e '/^# MarkDuplicates/d' -e '/^# Started on/d' sim.picard.metrics

$PY corrupt_mates.py sim.bam "$work/mates.bam"
PicardCommandLine FixMateInformation I="$work/mates.bam" O="$work/fixed.bam" ADD_MATE_CIGAR=true \
  VALIDATION_STRINGENCY=SILENT >/dev/null 2>&1
$PY changed_records.py "$work/mates.bam" "$work/fixed.bam" > mates.picard_fixed.txt
