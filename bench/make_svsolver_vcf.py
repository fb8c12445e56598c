#!/usr/bin/env python3
"""Writes the synthetic input of the SVSolver speed bench.

    make_svsolver_vcf.py OUT_DIR [BREAKENDS] [SEED]

OUT_DIR/ref.fa (+ .fai): three random contigs of 2 Mb.
OUT_DIR/bnd.vcf.gz (+ .tbi): BREAKENDS (default 20000) single breakends in
the form a germline caller writes them (ALT .t or t. with inserted bases,
INFO BNDHAP sequence|CIGAR, FORMAT AD), in mate pairs whose haplotypes
overlap by 20 to 29 bases with junction shifts of 0 to 2, at random places.
Deterministic for a seed.
"""
import os
import random
import subprocess
import sys

COMP = str.maketrans("ACGT", "TGCA")


def main():
    out = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 7)
    os.makedirs(out, exist_ok=True)
    contigs = [("c1", 2000000), ("c2", 2000000), ("c3", 2000000)]
    with open(os.path.join(out, "ref.fa"), "w") as f:
        for name, length in contigs:
            seq = "".join(rng.choice("ACGT") for _ in range(length))
            f.write(">%s\n" % name)
            for i in range(0, length, 60):
                f.write(seq[i:i + 60] + "\n")
    subprocess.run(["samtools", "faidx", os.path.join(out, "ref.fa")], check=True)

    def bases(k):
        return "".join(rng.choice("ACGT") for _ in range(k))

    def place():
        name, length = rng.choice(contigs)
        return name, rng.randrange(100, length - 100)

    records = []
    for _ in range(n // 2):
        hap = rng.choice("ACGT") + bases(39)
        overlap, shift = rng.randrange(20, 30), rng.randrange(0, 3)
        insert = hap[shift:shift + overlap]
        mate_hap = bases(30) + hap[:shift]
        c1, p1 = place()
        c2, p2 = place()
        ad1, ad2 = rng.randrange(2, 20), rng.randrange(2, 20)
        records.append((c1, p1, "N", "." + hap[0], "BNDHAP=%s|5S35M" % hap, ad1))
        records.append((c2, p2, "N", "G" + insert + ".", "BNDHAP=%s|30M5S" % mate_hap, ad2))
    order = {name: i for i, (name, _) in enumerate(contigs)}
    records.sort(key=lambda r: (order[r[0]], r[1]))
    path = os.path.join(out, "bnd.vcf")
    with open(path, "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        for name, length in contigs:
            f.write("##contig=<ID=%s,length=%d>\n" % (name, length))
        f.write('##INFO=<ID=BNDHAP,Number=A,Type=String,Description="Breakend haplotype and its alignment">\n')
        f.write('##INFO=<ID=DP,Number=1,Type=Integer,Description="Read depth">\n')
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write('##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allele depths">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsim\n")
        for c, p, ref, alt, info, ad in records:
            f.write("%s\t%d\t.\t%s\t%s\t50\tPASS\tDP=30;%s\tGT:AD\t0/1:%d,%d\n" % (c, p, ref, alt, info, 30 - ad, ad))
    subprocess.run("bgzip -f %s && tabix -f -p vcf %s.gz" % (path, path), shell=True, check=True)


if __name__ == "__main__":
    main()
