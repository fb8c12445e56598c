#!/usr/bin/env bash
# Makes the files of reads without a contig alone, as each writer writes and
# indexes them, against htsjdk.fa (two pairs and a single read, unmapped,
# make_unplaced_reads.py):
#   unplaced_htsjdk.cram, .cram.bai  Picard's SamFormatConverter (htsjdk's CRAM
#                                    writer and its .bai: no contig data,
#                                    n_no_coor 5);
#   unplaced_htsjdk.bam, .bai        the same for BAM (BuildBamIndex writes the
#                                    same .bai);
#   unplaced_samtools.cram, .crai    samtools view -C, samtools index;
#   unplaced_samtools.bam, .bai      samtools view -b, samtools index.
# Picard writes the CRAM's file id from the absolute path of its output; it is
# set to the file's own name here.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 make_unplaced_reads.py "$work/unplaced.sam"
cp htsjdk.fa "$work/ref.fa"
picard() {
  PicardCommandLine SamFormatConverter I="$work/unplaced.sam" O="$1" R="$work/ref.fa" CREATE_INDEX=true \
    QUIET=true VERBOSITY=ERROR >/dev/null 2>&1
}
picard "$work/out.cram"
picard "$work/out.bam"
/usr/bin/python3 set_cram_file_id.py "$work/out.cram" unplaced_htsjdk.cram
cp "$work/out.cram.bai" unplaced_htsjdk.cram.bai
cp "$work/out.bam" unplaced_htsjdk.bam
cp "$work/out.bai" unplaced_htsjdk.bai

samtools view --no-PG -C -T htsjdk.fa -o unplaced_samtools.cram "$work/unplaced.sam"
samtools index unplaced_samtools.cram
samtools view --no-PG -b -o unplaced_samtools.bam "$work/unplaced.sam"
samtools index unplaced_samtools.bam
