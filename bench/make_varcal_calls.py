#!/usr/bin/env python3
"""Generates the recalibration speed bench's input:
    bench/make_varcal_calls.py OUT_DIR [RECORDS] [SEED]
OUT_DIR/ref.fa (+ .fai): four contigs of a repeating sequence, long enough
for RECORDS calls (default 5,000,000) about 60 bases apart; calls.vcf.gz
(+ .tbi): sites-only SNPs (85 %) and indels whose QD, MQ, FS, SOR, MQRankSum
and ReadPosRankSum come from a "good" mixture (80 % of the calls) or a "bad"
one; resource.vcf.gz (+ .tbi): a seeded half of the good calls.
"""
import os
import random
import subprocess
import sys

out = sys.argv[1]
records = int(sys.argv[2]) if len(sys.argv) > 2 else 5000000
rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 7)
os.makedirs(out, exist_ok=True)
spacing = 60
contig_len = records * spacing // 4 + 1000
unit = "ACGTTGCAAGCT"  # REF of a call is the base at its position
names = ["chr%d" % (i + 1) for i in range(4)]
with open(os.path.join(out, "ref.fa"), "w") as f:
    line = (unit * 6)[:60] + "\n"
    for name in names:
        f.write(">%s\n" % name)
        f.write(line * (contig_len // 60))
        rest = contig_len % 60
        if rest:
            f.write(line[:rest] + "\n")
subprocess.check_call(["samtools", "faidx", os.path.join(out, "ref.fa")])


def base(pos):  # 1-based
    return unit[(pos - 1) % len(unit)]


gauss, expo = rng.gauss, rng.expovariate
header = "##fileformat=VCFv4.2\n" + "".join(
    "##contig=<ID=%s,length=%d>\n" % (n, contig_len) for n in names) + "".join(
    '##INFO=<ID=%s,Number=1,Type=Float,Description="%s">\n' % (k, k)
    for k in ["QD", "MQ", "FS", "SOR", "MQRankSum", "ReadPosRankSum"]) + \
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
calls = subprocess.Popen(["bgzip", "-c"], stdin=subprocess.PIPE, stdout=open(os.path.join(out, "calls.vcf.gz"), "wb"))
resource = subprocess.Popen(["bgzip", "-c"], stdin=subprocess.PIPE,
                            stdout=open(os.path.join(out, "resource.vcf.gz"), "wb"))
calls.stdin.write(header.encode())
resource.stdin.write(header.encode())
per_contig = records // len(names)
buf, rbuf = [], []
for name in names:
    for i in range(per_contig):
        pos = 100 + i * spacing
        ref = base(pos)
        good = rng.random() < 0.8
        if rng.random() < 0.85:
            alt = "G" if ref != "G" else "A"
        else:
            alt = ref + "T"
        if good:
            qd, mq, fs, sor = gauss(20, 4), 60.0 if rng.random() < 0.8 else gauss(58, 1.5), expo(0.5), abs(gauss(0.7, 0.25))
            mqrs, rprs = gauss(0, 0.6), gauss(0, 0.8)
        else:
            qd, mq, fs, sor = abs(gauss(4, 2.5)), gauss(44, 7), expo(0.04), abs(gauss(2.6, 0.9))
            mqrs, rprs = gauss(-3, 2), gauss(-2, 2)
        buf.append("%s\t%d\t.\t%s\t%s\t%.2f\tPASS\tFS=%.3f;MQ=%.2f;MQRankSum=%.3f;QD=%.2f;ReadPosRankSum=%.3f;SOR=%.3f\n"
                   % (name, pos, ref, alt, qd * 20, fs, min(mq, 60.0), mqrs, qd, rprs, sor))
        if good and rng.random() < 0.5:
            rbuf.append("%s\t%d\t.\t%s\t%s\t.\tPASS\t.\n" % (name, pos, ref, alt))
        if len(buf) >= 100000:
            calls.stdin.write("".join(buf).encode())
            resource.stdin.write("".join(rbuf).encode())
            buf, rbuf = [], []
calls.stdin.write("".join(buf).encode())
resource.stdin.write("".join(rbuf).encode())
for p in (calls, resource):
    p.stdin.close()
    p.wait()
for f in ("calls.vcf.gz", "resource.vcf.gz"):
    subprocess.check_call(["tabix", "-f", "-p", "vcf", os.path.join(out, f)])
