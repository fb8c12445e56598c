#!/usr/bin/env bash
# Makes htsjdk.cram: the reads of make_htsjdk_reads.py (secondary records
# without bases, supplementary, unmapped, N and IUPAC bases, insertions,
# deletions, skips, soft clips, reads without qualities) against htsjdk.fa,
# written by Picard's SamFormatConverter (htsjdk's CRAM writer), then indexed
# by samtools (.crai). Picard writes the CRAM's file id from the absolute
# path of its output; it is set to the file's own name here.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 make_htsjdk_reads.py 11 "$work/hj"
cp "$work/hj.fa" htsjdk.fa
samtools faidx htsjdk.fa
PicardCommandLine SamFormatConverter I="$work/hj.sam" O="$work/out.cram" R=htsjdk.fa QUIET=true VALIDATION_STRINGENCY=LENIENT \
  VERBOSITY=ERROR >/dev/null 2>&1
/usr/bin/python3 set_cram_file_id.py "$work/out.cram" htsjdk.cram
samtools index htsjdk.cram
