#!/usr/bin/env python3
"""Makes small inputs for the germline model's training and application in
the folder given: ref.fa (two contigs of random bases, with its .fai), calls
whose QD and MQ tell true calls from false ones and whose AD tells het from
hom (calls.vcf.gz, carrying the stencil's model ID), the comparison of the
calls with their truth as TRUTH and QUERY genotypes with TP/FP/FN decisions
(compare.vcf.gz), the stencil's parameters (stencil.json) and
hyperparameters that keep the training to a few trees (hyper.json). Written
last: done."""
import os
import random
import subprocess
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(4242)
MODEL_ID = "two-copies-model-1"
contigs = [("c1", 20000), ("c2", 10000)]

seq = {}
with open(f"{out}/ref.fa", "w") as fa:
    for name, length in contigs:
        seq[name] = "".join(rng.choice("ACGT") for _ in range(length))
        fa.write(f">{name}\n")
        for i in range(0, length, 60):
            fa.write(seq[name][i:i + 60] + "\n")
subprocess.run(["samtools", "faidx", f"{out}/ref.fa"], check=True)

# label: 0 false, 1 het, 2 hom, 3 other
calls = []
for name, length in contigs:
    pos = 100 + rng.randrange(40)
    while pos < length - 100:
        kind = rng.randrange(10)
        ref = seq[name][pos - 1]
        if kind < 7:
            alt = rng.choice([b for b in "ACGT" if b != ref])
        elif kind < 9:
            alt = ref + seq[name][pos:pos + 1 + rng.randrange(3)]
        else:
            ref = seq[name][pos - 1:pos + 1 + rng.randrange(3)]
            alt = ref[0]
        truth = rng.randrange(10)
        label = 0 if truth < 3 else 1 if truth < 7 else 2 if truth < 9 else 3
        hom_call = (label == 2) == (rng.randrange(10) < 8)
        calls.append((name, pos, ref, alt, "1/1" if hom_call else "0/1", label))
        pos += 15 + rng.randrange(30)

header = ["##fileformat=VCFv4.2", f"##KestrovaModelID={MODEL_ID}"]
header += [f"##contig=<ID={name},length={length}>" for name, length in contigs]
header += [f'##INFO=<ID={i},Number=1,Type=Float,Description="x">'
           for i in ("AC", "DP", "FS", "MQ", "MQRankSum", "QD", "SOR", "ReadPosRankSum")]
header += ['##FILTER=<ID=LowQual,Description="x">',
           '##INFO=<ID=MLEAF,Number=A,Type=Float,Description="x">',
           '##FORMAT=<ID=GT,Number=1,Type=String,Description="x">',
           '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="x">',
           '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="x">',
           '##FORMAT=<ID=GQ,Number=1,Type=Integer,Description="x">',
           '##FORMAT=<ID=PL,Number=G,Type=Integer,Description="x">',
           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1"]
lines = []
for name, pos, ref, alt, gt, label in calls:
    good = label != 0
    dp = 20 + rng.randrange(30)
    qd = 8 + rng.randrange(200) / 10 if good else 1 + rng.randrange(80) / 10
    mq = 55 + rng.randrange(6) if good else 30 + rng.randrange(30)
    alts = dp - rng.randrange(3) if label == 2 else rng.randrange(dp // 2) if label == 0 else dp // 2 + rng.randrange(7) - 3
    filt = "LowQual" if rng.randrange(5) == 0 else "PASS"
    info = (f"AC={2 if gt == '1/1' else 1};DP={dp};FS={rng.randrange(300) / 10};MQ={mq};"
            f"MQRankSum={(rng.randrange(40) - 20) / 10};QD={qd};SOR={rng.randrange(40) / 10};"
            f"MLEAF={'1.00' if gt == '1/1' else '0.500'}")
    sample = (f"{gt}:{dp - alts},{alts}:{dp}:{10 + rng.randrange(89)}:"
              f"{rng.randrange(300)},{rng.randrange(30)},{rng.randrange(500)}")
    lines.append(f"{name}\t{pos}\t.\t{ref}\t{alt}\t{qd * dp:.2f}\t{filt}\t{info}\tGT:AD:DP:GQ:PL\t{sample}")

compare = ["##fileformat=VCFv4.2"] + [f"##contig=<ID={name},length={length}>" for name, length in contigs]
compare += ['##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
            '##FORMAT=<ID=BD,Number=1,Type=String,Description="Decision">',
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTRUTH\tQUERY"]
for name, pos, ref, alt, gt, label in calls:
    truth, query = "./.:.", gt + ":FP"
    if label in (1, 2):
        want = "0/1" if label == 1 else "1/1"
        truth = want + (":TP" if want == gt else ":FN")
        query = gt + (":TP" if want == gt else ":FP")
    elif label == 3:
        truth, query = "1|2:TP", "0|1:TP"
    # A truth of two ALT alleles lists the second ("*" here): a GT names only alleles the record has.
    compare.append(f"{name}\t{pos}\t.\t{ref}\t{alt + ',*' if label == 3 else alt}\t.\t.\t.\tGT:BD\t{truth}\t{query}")

for stem, text in (("calls", header + lines), ("compare", compare)):
    with open(f"{out}/{stem}.vcf", "w") as f:
        f.write("\n".join(text) + "\n")
    subprocess.run(["bgzip", "-f", f"{out}/{stem}.vcf"], check=True)
    subprocess.run(["tabix", "-f", "-p", "vcf", f"{out}/{stem}.vcf.gz"], check=True)

with open(f"{out}/stencil.json", "w") as f:
    f.write('{"model_ID":"%s","algo_name":"Germalyx","algo_param":"--emit_conf 10"}\n' % MODEL_ID)
with open(f"{out}/hyper.json", "w") as f:
    f.write('{"num_trees": 10, "early_stopping_round": 5, "learning_rate": 0.3}\n')
with open(f"{out}/done", "w") as f:
    f.write("")
