#!/usr/bin/env python3
"""Feature rows of a call set for the forest bench, labelled as TNModelTrain
labels them (1 when the truth set has a record at the same position with the
same REF and ALT texts):
  tnmodel_feature_rows.py CALLS.vcf.gz TRUTH.vcf.gz OUT.csv
Rows: label, QUAL, QD, FS, MQ, SOR, DP, MQRankSum, ReadPosRankSum, AD[1]/DP
and GQ of the first sample; "nan" where a value is missing.
"""
import math
import sys

import pysam

calls, truth, out = sys.argv[1:4]
known = set()
for r in pysam.VariantFile(truth):
    known.add((r.contig, r.pos, r.ref, ",".join(r.alts or ())))


def info(r, key):
    v = r.info.get(key)
    if v is None:
        return math.nan
    if isinstance(v, tuple):
        return float(sum(x for x in v if x is not None))
    return float(v)


with open(out, "w") as f:
    for r in pysam.VariantFile(calls):
        s = r.samples[0]
        ad, dp = s.get("AD"), s.get("DP")
        frac = ad[1] / dp if ad and len(ad) > 1 and ad[1] is not None and dp else math.nan
        row = [r.qual if r.qual is not None else 0.0] + [info(r, k) for k in
                                                         ("QD", "FS", "MQ", "SOR", "DP", "MQRankSum", "ReadPosRankSum")]
        row += [frac, float(s.get("GQ")) if s.get("GQ") is not None else math.nan]
        label = 1 if (r.contig, r.pos, r.ref, ",".join(r.alts or ())) in known else 0
        f.write("%d," % label + ",".join("nan" if math.isnan(v) else repr(float(v)) for v in row) + "\n")
