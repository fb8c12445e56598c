#!/usr/bin/env python3
"""Filter for comparing with bcftools: makes a multi-sample VCF merged from
gVCFs (`bcftools merge -g`) readable by `bcftools call -m`, which needs the
per-allele QS sums its own pileup writes. QS is made from each sample's
allele read fractions (AD; a reference block counts all its MIN_DP or DP
reads for REF), and "<NON_REF>" becomes "<*>".

usage: bcftools merge -g ref.fa a.g.vcf.gz ... | gvcf_add_qs.py | bcftools call -mv
"""
import sys

for line in sys.stdin:
    if line.startswith("##"):
        sys.stdout.write(line)
        continue
    if line.startswith("#"):
        sys.stdout.write('##INFO=<ID=QS,Number=R,Type=Float,Description="Allele read fractions summed over samples">\n')
        sys.stdout.write(line)
        continue
    c = line.rstrip("\n").split("\t")
    n = len(c[4].split(",")) + 1
    keys = c[8].split(":")
    qs = [0.0] * n
    for s in c[9:]:
        v = dict(zip(keys, s.split(":")))
        ad = v.get("AD", ".")
        if ad in (".", "") or "." in ad.split(","):
            dp = v.get("MIN_DP", v.get("DP", "0"))
            ad = [float(dp if dp != "." else 0)] + [0.0] * (n - 1)
        else:
            ad = [float(x) for x in ad.split(",")]
        total = sum(ad)
        if total > 0 and len(ad) == n:
            for i in range(n):
                qs[i] += ad[i] / total
    c[4] = c[4].replace("<NON_REF>", "<*>")
    c[7] = (c[7] + ";" if c[7] != "." else "") + "QS=" + ",".join("%g" % q for q in qs)
    print("\t".join(c))
