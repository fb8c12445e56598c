#!/usr/bin/env python3
"""Makes the tumor-normal filter's run fixture in the folder given as the first argument.

ref.fa (two contigs) with its .fai; truth.vcf.gz, planted SNPs and indels;
calls.vcf.gz, a two-sample (NORMAL, TUMOR) call set holding most true
variants and as many false calls, whose INFO (DP, QD, FS, MQ) and FORMAT
(AD, DP, AF) values come from a "good" or a "bad" distribution, with QUAL
".", a multi-allelic record, deletions long enough to span windows, missing
values, an input ML_PROB and FILTER values; empty.vcf.gz, the header alone.
All VCFs are bgzipped and indexed with tabix.
"""
import os
import random
import subprocess
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(2024)
contigs = [("chr1", 300000), ("chr2", 200000)]

seqs = {}
with open(os.path.join(out, "ref.fa"), "w") as f:
    for name, length in contigs:
        s = "".join(rng.choice("ACGT") for _ in range(length))
        seqs[name] = s
        f.write(">%s\n" % name)
        for i in range(0, length, 60):
            f.write(s[i:i + 60] + "\n")
subprocess.check_call(["samtools", "faidx", os.path.join(out, "ref.fa")])

header = ["##fileformat=VCFv4.2", "##reference=file://ref.fa"]
header += ["##contig=<ID=%s,length=%d>" % c for c in contigs]
call_header = header + [
    '##FILTER=<ID=LowQual,Description="Low quality">',
    '##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">',
    '##INFO=<ID=QD,Number=1,Type=Float,Description="Quality by depth">',
    '##INFO=<ID=FS,Number=1,Type=Float,Description="Strand bias">',
    '##INFO=<ID=MQ,Number=1,Type=Float,Description="Mapping quality">',
    '##INFO=<ID=ML_PROB,Number=.,Type=Float,Description="An earlier probability">',
    '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
    '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allele depths">',
    '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">',
    '##FORMAT=<ID=AF,Number=A,Type=Float,Description="Allele fraction">',
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tNORMAL\tTUMOR",
]
truth_header = header + ["#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"]

truth, calls = [], []
for name, length in contigs:
    s = seqs[name]
    pos = 1000
    while pos < length - 1000:
        pos += rng.randint(150, 450)
        kind = rng.random()
        ref = s[pos - 1]
        if kind < 0.65:
            alt = rng.choice([b for b in "ACGT" if b != ref])
        elif kind < 0.82:
            n = rng.randint(1, 4) if rng.random() < 0.9 else rng.randint(200, 400)
            ref = s[pos - 1:pos + n]
            alt = s[pos - 1]
        else:
            alt = ref + "".join(rng.choice("ACGT") for _ in range(rng.randint(1, 5)))
        true = rng.random() < 0.55
        if true:
            truth.append((name, pos, ref, alt))
            if rng.random() < 0.1:
                continue  # missed by the caller
        good = true if rng.random() < 0.9 else not true
        dp = rng.randint(30, 90) if good else rng.randint(8, 40)
        qd = rng.gauss(18, 4) if good else abs(rng.gauss(5, 3))
        fs = rng.expovariate(1 / 2.0) if good else rng.expovariate(1 / 20.0)
        mq = min(60.0, rng.gauss(59, 1.5)) if good else rng.gauss(45, 7)
        af = rng.uniform(0.2, 0.6) if good else rng.uniform(0.03, 0.2)
        alt_reads = max(1, int(dp * af))
        info = ["DP=%d" % dp, "QD=%.2f" % qd, "FS=%.3f" % fs]
        if rng.random() < 0.95:
            info.append("MQ=%.2f" % mq)  # sometimes missing
        if rng.random() < 0.02:
            info.append("ML_PROB=0.5")
        qual = "%.2f" % (qd * dp / 4) if rng.random() < 0.97 else "."
        filt = "PASS" if rng.random() < 0.8 else ("LowQual" if rng.random() < 0.5 else ".")
        a = alt
        if rng.random() < 0.02 and len(ref) == 1 and len(alt) == 1:
            a = alt + "," + rng.choice([b for b in "ACGT" if b not in (ref, alt)])
        n_alts = len(a.split(","))
        normal = "0/0:%d,%s:%d:%s" % (rng.randint(20, 50), ",".join(["0"] * n_alts), rng.randint(20, 50),
                                       ",".join(["0.0"] * n_alts))
        tumor = "0/1:%d,%s:%d:%s" % (dp - alt_reads, ",".join([str(alt_reads)] * n_alts), dp,
                                      ",".join(["%.3f" % af] * n_alts))
        if rng.random() < 0.01:
            tumor = "0/1:.:%d" % dp
        calls.append((name, pos, ref, a, qual, filt, ";".join(info), tumor, normal))


def write(path, head, lines):
    with open(path, "w") as f:
        f.write("\n".join(head) + "\n")
        for l in lines:
            f.write(l + "\n")
    subprocess.check_call(["bgzip", "-f", path])
    subprocess.check_call(["tabix", "-f", "-p", "vcf", path + ".gz"])


write(os.path.join(out, "truth.vcf"), truth_header,
      ["%s\t%d\t.\t%s\t%s\t.\tPASS\t." % t for t in truth])
write(os.path.join(out, "calls.vcf"), call_header,
      ["%s\t%d\t.\t%s\t%s\t%s\t%s\t%s\tGT:AD:DP:AF\t%s\t%s" % (c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[8], c[7])
       for c in calls])
write(os.path.join(out, "empty.vcf"), call_header, [])
