#!/usr/bin/env bash
# Makes multiref_htsjdk.cram: 2,100 reads of ../bam/short.bam (chr1 1,000,
# chr2 250, chr3 800, none of chr4, 50 without a contig) written by Picard's
# SamFormatConverter (htsjdk's CRAM writer) against ../bam/ref.fa, which puts
# them in a container of chr1 and two containers of several references each
# (chr2 and chr3; chr3 and the reads without a contig); beside it the indexes
# htsjdk writes of it: multiref_htsjdk.cram.bai (Picard's, a .bai whose
# virtual offsets are container << 16 | slice number) and
# multiref_htsjdk.crai (htsjdk's .crai writer, one line a reference of a
# slice). Needs picard-tools, a JDK and samtools. Picard writes the CRAM's
# file id from the absolute path of its output; it is set to the file's own
# name here.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bam=../bam/short.bam
{
  samtools view -H --no-PG "$bam"
  samtools view "$bam" chr1 | awk 'NR % 2 == 0 && ++n <= 1000'
  samtools view "$bam" chr2 | awk 'NR % 6 == 0 && ++n <= 250'
  samtools view "$bam" chr3 | awk '++n <= 800'
  samtools view "$bam" | awk '$3 == "*" && ++n <= 50'
} > "$work/reads.sam"
cp ../bam/ref.fa "$work/ref.fa"
samtools faidx "$work/ref.fa"
PicardCommandLine SamFormatConverter I="$work/reads.sam" O="$work/out.cram" R="$work/ref.fa" CREATE_INDEX=true \
  VALIDATION_STRINGENCY=LENIENT QUIET=true VERBOSITY=ERROR >/dev/null 2>&1
/usr/bin/python3 set_cram_file_id.py "$work/out.cram" multiref_htsjdk.cram
cp "$work/out.cram.bai" multiref_htsjdk.cram.bai

cat > "$work/MakeCrai.java" <<'JAVA'
import htsjdk.samtools.CRAMCRAIIndexer;
import htsjdk.samtools.seekablestream.SeekableFileStream;
import java.io.File;
import java.io.FileOutputStream;
import java.io.OutputStream;

public class MakeCrai {
  public static void main(String[] args) throws Exception {
    try (OutputStream out = new FileOutputStream(args[1])) {
      CRAMCRAIIndexer.writeIndex(new SeekableFileStream(new File(args[0])), out);
    }
  }
}
JAVA
javac -cp /usr/share/java/htsjdk.jar -d "$work" "$work/MakeCrai.java"
java -cp "/usr/share/java/htsjdk.jar:$work" MakeCrai multiref_htsjdk.cram multiref_htsjdk.crai
