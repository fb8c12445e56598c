#!/usr/bin/env python3
"""Scores a joint VCF and the single-sample VCFs of the same samples
against the fixture's truth.

usage: score_joint_calls.py truth.vcf joint.vcf S1.vcf.gz S2.vcf.gz ...

For each truth line and each sample, the called genotype is projected onto
that line's alleles (an allele the line does not hold counts as REF) and
compared with the truth genotype. A single-sample file's genotype at a truth
position is that of its record starting there (reference blocks aside),
else 0/0. Prints one line per sample, "sample joint_correct single_correct
truth_sites", then "missing N": the positions where some single-sample file
calls a non-reference genotype but the joint VCF has no record, and
"nocalls N": genotypes of the joint VCF left uncalled.
"""
import gzip
import sys


def norm(pos, ref, alt):
    """A variant allele trimmed to its minimal form."""
    while len(ref) > 1 and len(alt) > 1 and ref[-1] == alt[-1]:
        ref, alt = ref[:-1], alt[:-1]
    while len(ref) > 1 and len(alt) > 1 and ref[0] == alt[0]:
        ref, alt, pos = ref[1:], alt[1:], pos + 1
    return (pos, ref, alt)


def records(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        for line in f:
            if line.startswith("##"):
                continue
            cols = line.rstrip("\n").split("\t")
            if line.startswith("#"):
                samples = cols[9:]
                continue
            yield samples, cols


def genotype_alleles(cols, column):
    """The normalized alleles of a sample's GT (None for REF or anything
    symbolic), or None for a no-call."""
    pos, ref, alts = int(cols[1]), cols[3], cols[4].split(",")
    gt = cols[9 + column].split(":")[0].replace("|", "/").split("/")
    if "." in gt:
        return None
    out = []
    for g in gt:
        a = int(g)
        if a == 0 or alts[a - 1].startswith("<") or alts[a - 1] == "*":
            out.append(None)
        else:
            out.append(norm(pos, ref, alts[a - 1]))
    return out


def project(called, line_alleles):
    if called is None:
        return None
    return sorted(((a if a in line_alleles else None) for a in called), key=str)


truth_path, joint_path = sys.argv[1], sys.argv[2]
gvcfs = sys.argv[3:]
truth = []
for samples, cols in records(truth_path):
    pos, ref, alts = int(cols[1]), cols[3], cols[4].split(",")
    line_alleles = [norm(pos, ref, a) for a in alts]
    gts = {}
    for i, s in enumerate(samples):
        gt = [int(x) for x in cols[9 + i].split("/")]
        gts[s] = sorted((line_alleles[g - 1] if g else None for g in gt), key=str)
    truth.append((cols[0], pos, line_alleles, gts))

joint = {}
nocalls = 0
for samples, cols in records(joint_path):
    joint[(cols[0], int(cols[1]))] = (samples, cols)
    nocalls += sum(1 for i in range(len(samples)) if genotype_alleles(cols, i) is None)

single = {}
called_positions = set()
for path in gvcfs:
    for samples, cols in records(path):
        if cols[4] == "<NON_REF>":
            continue
        single[(samples[0], cols[0], int(cols[1]))] = cols
        called = genotype_alleles(cols, 0)
        if called and any(a is not None for a in called):
            called_positions.add((cols[0], int(cols[1])))

for column, path in enumerate(gvcfs):
    sample = None
    for samples, _ in records(path):
        sample = samples[0]
        break
    good_joint = good_single = 0
    for chrom, pos, line_alleles, gts in truth:
        want = gts[sample]
        got = joint.get((chrom, pos))
        if got is None:
            j = [None, None]
        else:
            j = genotype_alleles(got[1], got[0].index(sample))
        good_joint += project(j, line_alleles) == want
        s = single.get((sample, chrom, pos))
        one = genotype_alleles(s, 0) if s else [None, None]
        good_single += project(one, line_alleles) == want
    print(sample, good_joint, good_single, len(truth))
print("missing", len(called_positions - set(joint)))
print("nocalls", nocalls)
