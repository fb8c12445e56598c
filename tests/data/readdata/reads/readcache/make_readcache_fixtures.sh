#!/usr/bin/env bash
# Makes the fixtures of the read-cache and input tests from ../../bam/short.bam:
#   part0.bam, part1.bam, part2.bam  short.bam split three ways: placed records by
#       position modulo 3 (so no two inputs hold reads at the same position), the
#       unplaced tail in three consecutive thirds (so that its merge by name and
#       samtools merge's by input agree); part2's read group is renamed grp2
#       (sample2), in its header and in its reads.
#   hdr_*.bam  a few reads of chr3 with a damaged header (samtools reheader):
#       unsorted (SO:unsorted), nosm (@RG without SM), badlen (chr3 longer than
#       the reference says), renamed (chr3 called chr9, which the reference lacks).
# Every BAM is indexed with samtools. Needs samtools and /usr/bin/python3 with pysam.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - ../../bam/short.bam <<'PY'
import sys
import pysam

src = pysam.AlignmentFile(sys.argv[1], "rb")
header = src.header.to_dict()
outs = []
for k in range(3):
    h = dict(header)
    if k == 2:
        h["RG"] = [dict(rg, ID="grp2", SM="sample2") for rg in header["RG"]]
    outs.append(pysam.AlignmentFile("part%d.bam" % k, "wb", header=h))
records = list(src.fetch(until_eof=True))
unplaced = sum(1 for r in records if r.reference_id < 0)
seen = 0
for r in records:
    if r.reference_id < 0:
        k = seen * 3 // unplaced
        seen += 1
    else:
        k = r.reference_start % 3
    if k == 2:
        r.set_tag("RG", "grp2")
    outs[k].write(r)
for o in outs:
    o.close()
PY
for k in 0 1 2; do samtools index part$k.bam; done

samtools view -b -o "$work/base.bam" ../../bam/short.bam chr3:1-1500
samtools view -H "$work/base.bam" | grep -v '^@PG' > "$work/good.sam"
sed 's/SO:coordinate/SO:unsorted/' "$work/good.sam" > "$work/unsorted.sam"
sed 's/\tSM:sample1//' "$work/good.sam" > "$work/nosm.sam"
sed 's/SN:chr3\tLN:25000/SN:chr3\tLN:25001/' "$work/good.sam" > "$work/badlen.sam"
sed 's/SN:chr3\t/SN:chr9\t/' "$work/good.sam" > "$work/renamed.sam"
for name in unsorted nosm badlen renamed; do
  samtools reheader --no-PG "$work/$name.sam" "$work/base.bam" > hdr_$name.bam
  samtools index hdr_$name.bam
done
