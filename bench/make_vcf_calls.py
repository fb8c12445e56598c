#!/usr/bin/python3
# Writes the variant-calling metrics benchmark's inputs over a reference:
#   <out>/calls.vcf  CALLS records of SAMPLES samples with GT:AD: SNPs,
#                    insertions, deletions, multi-allelic SNPs, complex indels
#                    and MNPs, a tenth of them failing a filter;
#   <out>/dbsnp.vcf  sites-only known variants, three per call: at half the
#                    call sites and at random places.
# Usage: make_vcf_calls.py ref.fa out_dir calls samples. Deterministic.
import random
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


def alleles(rng, seq, p):
    r = seq[p]
    other = lambda b: rng.choice([x for x in BASES if x != b])
    roll = rng.random()
    if roll < 0.75:
        return r, other(r)
    if roll < 0.83:
        return r, r + "".join(rng.choice(BASES) for _ in range(rng.randint(1, 6)))
    if roll < 0.91:
        return seq[p:p + rng.randint(2, 7)], r
    if roll < 0.95:
        alts = [x for x in BASES if x != r]
        return r, ",".join(alts[:2])
    if roll < 0.98:
        return seq[p:p + 3], seq[p] + seq[p + 2]
    return seq[p:p + 2], other(seq[p]) + other(seq[p + 1])


def main():
    ref, out, n_calls, n_samples = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    rng = random.Random(7)
    contigs = read_fasta(ref)
    total = sum(len(s) for _, s in contigs)
    head = ["##fileformat=VCFv4.2"] + ["##contig=<ID=%s,length=%d>" % (c, len(s)) for c, s in contigs]
    head += ['##FILTER=<ID=LowQual,Description="Low quality">',
             '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
             '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allele depths">']
    samples = ["S%d" % i for i in range(1, n_samples + 1)]
    gts = ["0/0"] * 5 + ["0/1"] * 3 + ["1/1"] * 2 + ["./."]
    with open(out + "/calls.vcf", "w") as calls, open(out + "/dbsnp.vcf", "w") as db:
        calls.write("\n".join(head) + "\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" +
                    "\t".join(samples) + "\n")
        db.write("\n".join(head[:len(contigs) + 1]) + "\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for name, seq in contigs:
            k = n_calls * len(seq) // total
            sites = sorted(rng.sample(range(1, len(seq) - 10), k))
            known = sorted(set(rng.sample(range(1, len(seq) - 10), 2 * k)) | set(rng.sample(sites, k // 2)))
            for p in sites:
                ref_a, alt = alleles(rng, seq, p)
                n = alt.count(",") + 2
                cols = []
                for _ in samples:
                    g = rng.choice(gts)
                    if n > 2 and g != "./.":
                        g = rng.choice(["1/2", "0/2", "0/1"])
                    ad = "." if g == "./." else ",".join(str(rng.randint(0, 30)) for _ in range(n))
                    cols.append(g + ":" + ad)
                filt = "LowQual" if rng.random() < 0.1 else "PASS"
                calls.write("%s\t%d\t.\t%s\t%s\t50\t%s\t.\tGT:AD\t%s\n" % (name, p + 1, ref_a, alt, filt, "\t".join(cols)))
            for p in known:
                ref_a, alt = alleles(rng, seq, p)
                db.write("%s\t%d\t.\t%s\t%s\t.\t.\t.\n" % (name, p + 1, ref_a, alt))


main()
