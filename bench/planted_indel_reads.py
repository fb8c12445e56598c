#!/usr/bin/env python3
"""Lists, for every read of a simulation, the planted indels that it
carries: usage planted_indel_reads.py ref.fa truth.vcf.gz true.bam >
truth.tsv. true.bam holds mason_simulator's records of the reads (-oa), whose
tags oH and oP give the haplotype and the 0-based position on it that each read
was drawn from; truth.vcf.gz holds the planted variants with phased genotypes.
A read carries a planted indel of its haplotype when its stretch of the
haplotype holds reference bases on both sides of the indel (mason's own CIGARs
are not used: near read ends they show indels as mismatches, and they hold
the sequencing errors it simulated). Writes "name<TAB>mate (1 or 2)<TAB>events"
with events "contig:pos:D<length>" or "contig:pos:I<bases>" (0-based position
of the first deleted base or of the base the insertion goes before,
left-aligned), joined by ',', or "." for none.
tests/data/algo/realign/check_realign.py counts from this list how
realignment changed the reads."""
import bisect
import os
import sys

import pysam

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "algo", "realign"))
from indel_keys import left_align  # noqa: E402

ref_path, vcf_path, bam_path = sys.argv[1:4]
fasta = pysam.FastaFile(ref_path)
refs = {name: fasta.fetch(name) for name in fasta.references}


# Per contig and haplotype (1, 2): the indels in reference order as
# (start on the haplotype, haplotype bases it takes, key).
haps = {}
with pysam.VariantFile(vcf_path) as vcf:
    for rec in vcf:
        ref = refs[rec.chrom]
        gt = rec.samples[0]["GT"]
        for h in (1, 2):
            allele = gt[h - 1] if len(gt) >= h else None
            if not allele:
                continue
            alt = rec.alleles[allele]
            if alt.startswith("<") or len(alt) == len(rec.ref):
                continue
            a, r, pos = alt, rec.ref, rec.pos - 1
            while a and r and a[0] == r[0]:
                a, r, pos = a[1:], r[1:], pos + 1
            if a and r:
                continue  # complex: not a plain indel
            if r:
                event = (pos, -len(r), rec.chrom + ":" + left_align(ref, pos, "D", len(r), ""))
            else:
                event = (pos, len(a), rec.chrom + ":" + left_align(ref, pos, "I", len(a), a))
            haps.setdefault((rec.chrom, h), []).append(event)
starts = {}
for key, events in haps.items():
    events.sort()
    shift, placed = 0, []
    for pos, size, name in events:
        placed.append((pos + shift, max(size, 0), name))
        shift += size
    haps[key] = placed
    starts[key] = [p for p, _, _ in placed]

out = sys.stdout
with pysam.AlignmentFile(bam_path) as bam:
    for r in bam:
        if r.is_unmapped or r.is_secondary or r.is_supplementary:
            continue
        key = (r.get_tag("oR"), r.get_tag("oH"))
        a = r.get_tag("oP")
        b = a + r.query_length
        events = []
        placed = haps.get(key, [])
        i = bisect.bisect_right(starts.get(key, []), a)
        # Reference bases on both sides: one before the indel and one past
        # its inserted bases.
        while i < len(placed) and placed[i][0] < b:
            start, inserted, name = placed[i]
            if a < start and start + inserted < b:
                events.append(name)
            i += 1
        out.write("%s\t%d\t%s\n" % (r.query_name, 1 if r.is_read1 else 2, ",".join(events) or "."))
