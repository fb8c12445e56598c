#!/usr/bin/env python3
"""Makes the input of TNModelApply's speed bench in the folder given first:
ref.fa (+ .fai) of four contigs and calls.vcf.gz (+ .tbi) holding RECORDS
(the second argument) two-sample records, one every ten bases, with the INFO
and FORMAT fields of the tumor-normal test fixture
(tests/data/algo/model/tn/make_tn_fixture.py).
"""
import os
import random
import subprocess
import sys

out, records = sys.argv[1], int(sys.argv[2])
os.makedirs(out, exist_ok=True)
rng = random.Random(99)
per = (records + 3) // 4
contigs = [("c%d" % i, per * 10 + 1000) for i in range(1, 5)]
with open(os.path.join(out, "ref.fa"), "w") as f:
    for name, length in contigs:
        s = "".join(rng.choices("ACGT", k=length))
        f.write(">%s\n" % name)
        f.write("\n".join(s[i:i + 60] for i in range(0, length, 60)) + "\n")
subprocess.check_call(["samtools", "faidx", os.path.join(out, "ref.fa")])
seqs = {}
for name, _ in contigs:
    seqs[name] = "".join(subprocess.check_output(["samtools", "faidx", os.path.join(out, "ref.fa"), name],
                                                 text=True).split("\n")[1:])

head = ["##fileformat=VCFv4.2", "##reference=file://ref.fa"]
head += ["##contig=<ID=%s,length=%d>" % c for c in contigs]
head += [
    '##FILTER=<ID=LowQual,Description="Low quality">',
    '##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">',
    '##INFO=<ID=QD,Number=1,Type=Float,Description="Quality by depth">',
    '##INFO=<ID=FS,Number=1,Type=Float,Description="Strand bias">',
    '##INFO=<ID=MQ,Number=1,Type=Float,Description="Mapping quality">',
    '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
    '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allele depths">',
    '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">',
    '##FORMAT=<ID=AF,Number=A,Type=Float,Description="Allele fraction">',
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tNORMAL\tTUMOR",
]
path = os.path.join(out, "calls.vcf.gz")
with open(path, "wb") as f:
    bgzip = subprocess.Popen(["bgzip", "-c"], stdin=subprocess.PIPE, stdout=f)
    w = bgzip.stdin
    w.write(("\n".join(head) + "\n").encode())
    left = records
    for name, length in contigs:
        s = seqs[name]
        lines = []
        for k in range(min(per, left)):
            pos = 10 + 10 * k
            ref = s[pos - 1]
            alt = "ACGT"[("ACGT".index(ref) + 1 + k % 3) % 4] if k % 5 else ref + "A"
            dp = rng.randint(10, 90)
            ad = rng.randint(1, dp)
            lines.append("%s\t%d\t.\t%s\t%s\t%.2f\tPASS\tDP=%d;QD=%.2f;FS=%.3f;MQ=%.2f\tGT:AD:DP:AF\t"
                         "0/0:%d,0:%d:0\t0/1:%d,%d:%d:%.3f\n"
                         % (name, pos, ref, alt, rng.uniform(5, 500), dp, rng.uniform(1, 30), rng.uniform(0, 40),
                            rng.uniform(30, 60), dp, dp, dp - ad, ad, dp, ad / dp))
        left -= len(lines)
        w.write("".join(lines).encode())
    w.close()
    bgzip.wait()
subprocess.check_call(["tabix", "-f", "-p", "vcf", path])
