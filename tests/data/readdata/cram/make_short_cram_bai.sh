#!/usr/bin/env bash
# Makes short_htsjdk.cram.bai: the .bai htsjdk's CRAM indexer writes of
# short.cram (virtual offsets container << 16 | slice number; bins of one
# 16 kb window and of larger ones per contig). Kept under its own name so
# that short.cram is still read through its .crai alone. Needs a JDK and
# htsjdk (picard-tools).
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/MakeBai.java" <<'JAVA'
import htsjdk.samtools.CRAMBAIIndexer;
import htsjdk.samtools.ValidationStringency;
import htsjdk.samtools.seekablestream.SeekableFileStream;
import java.io.File;

public class MakeBai {
  public static void main(String[] args) throws Exception {
    CRAMBAIIndexer.createIndex(new SeekableFileStream(new File(args[0])), new File(args[1]), null,
        ValidationStringency.SILENT);
  }
}
JAVA
javac -cp /usr/share/java/htsjdk.jar -d "$work" "$work/MakeBai.java"
java -cp "/usr/share/java/htsjdk.jar:$work" MakeBai short.cram short_htsjdk.cram.bai
