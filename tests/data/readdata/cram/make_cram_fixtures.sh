#!/usr/bin/env bash
# Makes the CRAM fixtures with samtools (scripts/setup):
#   short.cram     ../bam/short.bam against ../bam/ref.fa, 250 reads a slice and
#                  2 slices a container (so that a contig spans several
#                  containers), indexed (.crai): the same reads as short.bam;
#   md.cram        random reads against md.fa, a reference with N and IUPAC
#                  bases (make_md_reads.py), whose MD/NM a decoder rebuilds;
#   rr.cram        the same reads, those of ctgA in a container stored without
#                  reference (RR false) followed by those of ctgB stored against
#                  md.fa;
#   past_end.cram  reads matching a 120-base contig, to be read against
#                  past_end.fa, which holds its first 80 bases only: their
#                  matches run past the contig's end.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

samtools view --no-PG -C -T ../bam/ref.fa --output-fmt-option seqs_per_slice=250 \
  --output-fmt-option slices_per_container=2 -o short.cram ../bam/short.bam
samtools index short.cram

/usr/bin/python3 make_md_reads.py 7 300 "$work/md"
cp "$work/md.fa" md.fa
samtools faidx md.fa
samtools view --no-PG -C -T md.fa -o md.cram "$work/md.sam"

samtools view --no-PG -b -o "$work/md.bam" "$work/md.sam"
samtools index "$work/md.bam"
samtools view --no-PG -C -T md.fa --output-fmt-option no_ref=1 -o "$work/a.cram" "$work/md.bam" ctgA
samtools view --no-PG -C -T md.fa -o "$work/b.cram" "$work/md.bam" ctgB
samtools cat --no-PG -o rr.cram "$work/a.cram" "$work/b.cram"

/usr/bin/python3 - "$work" <<'PY'
import random
import sys
rng = random.Random(5)
contig = "".join(rng.choice("ACGT") for _ in range(120))
with open(sys.argv[1] + "/long.fa", "w") as f:
    f.write(">c\n%s\n" % contig)
with open("past_end.fa", "w") as f:
    f.write(">c\n%s\n" % contig[:80])
with open(sys.argv[1] + "/past_end.sam", "w") as f:
    f.write("@SQ\tSN:c\tLN:120\n")
    f.write("m1\t0\tc\t61\t30\t40M\t*\t0\t0\t%s\t*\n" % contig[60:100])
    f.write("m2\t0\tc\t70\t30\t30M\t*\t0\t0\t%s\t*\n" % contig[69:99])
PY
samtools faidx past_end.fa
samtools faidx "$work/long.fa"
samtools view --no-PG -C -T "$work/long.fa" -o past_end.cram "$work/past_end.sam"
