#!/usr/bin/python3
# Writes the variant evaluation tests' call sets over a reference, bgzipped
# and indexed with tabix:
#   eval.vcf.gz   calls of one sample: SNPs, insertions and deletions of 1 to
#                 12 bases, MNPs whose bases all differ, multi-allelic SNPs,
#                 a few deletions of 300 bases (they reach past windows), a
#                 tenth failing a filter; GT of 0/1, 1/1, 0/0 or ./.
#   comp.vcf.gz   the truth: most eval sites, some with another ALT of the
#                 same kind, and sites of its own; all passing, GT 0/1 or 0/0
#   eval2.vcf.gz  every other record of eval.vcf.gz
# At a place both hold, eval and comp records are of one kind, so that
# records sharing a position are the records the evaluation matches.
# Usage: make_eval_sets.py ref.fa out_dir calls. Deterministic.
import os
import random
import subprocess
import sys

BASES = "ACGT"


def read_fasta(path):
    contigs, name, parts = [], None, []
    for line in open(path):
        if line.startswith(">"):
            if name:
                contigs.append((name, "".join(parts)))
            name, parts = line[1:].split()[0], []
        else:
            parts.append(line.strip().upper())
    if name:
        contigs.append((name, "".join(parts)))
    return contigs


def other(rng, b, avoid=""):
    return rng.choice([x for x in BASES if x != b and x not in avoid])


def alleles(rng, seq, p):
    r = seq[p]
    roll = rng.random()
    if roll < 0.70:
        return "snp", r, other(rng, r)
    if roll < 0.80:
        return "ins", r, r + "".join(rng.choice(BASES) for _ in range(rng.randint(1, 12)))
    if roll < 0.90:
        return "del", seq[p:p + rng.randint(2, 13)], r
    if roll < 0.94:
        return "mnp", seq[p:p + 2], other(rng, seq[p]) + other(rng, seq[p + 1])
    if roll < 0.99:
        alts = [x for x in BASES if x != r]
        rng.shuffle(alts)
        return "snp", r, ",".join(alts[:2])
    return "del", seq[p:p + 301], r


def variant(rng, kind, seq, p, ref, alt):
    """Another ALT of the same kind at the same place."""
    if kind == "snp":
        return ref, other(rng, ref, alt.split(",")[0])
    if kind == "ins":
        return ref, ref + "".join(rng.choice(BASES) for _ in range(len(alt)))
    if kind == "del":
        return seq[p:p + len(ref) + 1], ref[0]
    return ref, other(rng, ref[0], alt[0]) + other(rng, ref[1], alt[1])


def write(path, head, lines):
    with open(path, "w") as f:
        f.write("\n".join(head) + "\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n")
        for line in lines:
            f.write(line + "\n")
    subprocess.run(["bgzip", "-f", path], check=True)
    subprocess.run(["tabix", "-f", "-p", "vcf", path + ".gz"], check=True)


def main():
    ref, out, n_calls = sys.argv[1], sys.argv[2], int(sys.argv[3])
    os.makedirs(out, exist_ok=True)
    rng = random.Random(11)
    contigs = read_fasta(ref)
    total = sum(len(s) for _, s in contigs)
    head = ["##fileformat=VCFv4.2"] + ["##contig=<ID=%s,length=%d>" % (c, len(s)) for c, s in contigs]
    head += ['##FILTER=<ID=LowQual,Description="Low quality">',
             '##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">',
             '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">']
    evals, comps = [], []
    for name, seq in contigs:
        n = n_calls * len(seq) // total
        # Distinct places far enough apart that no two records share one.
        places = sorted(rng.sample(range(1, len(seq) - 320, 4), n + n // 4))
        for i, p in enumerate(places):
            kind, r, a = alleles(rng, seq, p)
            pos = p + 1
            if i % 5 == 4:  # a truth site of its own
                comps.append((name, pos, r, a, "0/1"))
                continue
            filt = "LowQual" if rng.random() < 0.1 else "PASS"
            gt = rng.choice(["0/1", "0/1", "1/1", "0/0", "./."])
            evals.append("%s\t%d\t.\t%s\t%s\t50\t%s\tDP=%d\tGT\t%s" % (name, pos, r, a, filt, rng.randint(5, 60), gt))
            roll = rng.random()
            if roll < 0.6:
                comps.append((name, pos, r, a, rng.choice(["0/1", "0/0"])))
            elif roll < 0.7:
                cr, ca = variant(rng, kind, seq, p, r, a)
                comps.append((name, pos, cr, ca, "0/1"))
    write(out + "/eval.vcf", head, evals)
    write(out + "/eval2.vcf", head, evals[::2])
    write(out + "/comp.vcf", head, ["%s\t%d\t.\t%s\t%s\t50\tPASS\t.\tGT\t%s" % c for c in comps])


main()
