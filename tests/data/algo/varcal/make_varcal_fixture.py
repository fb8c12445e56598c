#!/usr/bin/env python3
"""Makes the recalibration run fixture in the folder given as the first argument.

ref.fa (two contigs) with its .fai; calls.vcf.gz, a sites-only call set of
SNPs and indels whose six annotations come from a "good" mixture for true
calls and a "bad" one for false calls, with the odd missing value, "." value,
LowQual filter, multi-allelic record and "*" allele;
truth.vcf.gz, a seeded half of the true calls (the training resource); and
truth_list.tsv, every true call (contig, position, SNP or INDEL, 1 when in
the resource); shared.vcf.gz and shared_truth.vcf.gz, the same with calls
that share a position (see below). The VCFs are bgzipped and indexed with
tabix.
"""
import os
import random
import subprocess
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(4711)
contigs = [("chr1", 240000), ("chr2", 160000)]

seqs = {}
with open(os.path.join(out, "ref.fa"), "w") as f:
    for name, length in contigs:
        s = "".join(rng.choice("ACGT") for _ in range(length))
        seqs[name] = s
        f.write(">%s\n" % name)
        for i in range(0, length, 60):
            f.write(s[i:i + 60] + "\n")
subprocess.check_call(["samtools", "faidx", os.path.join(out, "ref.fa")])


def annotations(good, indel):
    if good:
        qd = rng.gauss(20, 4)
        mq = 60.0 if rng.random() < 0.8 else rng.gauss(58, 1.5)
        fs = rng.expovariate(1 / 2.0)
        sor = abs(rng.gauss(0.7, 0.25))
        mqrs = rng.gauss(0, 0.6)
        rprs = rng.gauss(0, 0.8)
    else:
        qd = abs(rng.gauss(4, 2.5))
        mq = rng.gauss(44, 7)
        fs = rng.expovariate(1 / 25.0)
        sor = abs(rng.gauss(2.6, 0.9))
        mqrs = rng.gauss(-3, 2)
        rprs = rng.gauss(-2, 2)
    fs = 0.0 if rng.random() < 0.2 else fs
    values = {"QD": "%.2f" % qd, "MQ": "%.2f" % min(mq, 60.0), "FS": "%.3f" % fs, "SOR": "%.3f" % sor,
              "MQRankSum": "%.3f" % mqrs, "ReadPosRankSum": "%.3f" % rprs}
    if rng.random() < 0.1:
        del values["MQRankSum"]  # no reference reads
    if rng.random() < 0.01:
        values["ReadPosRankSum"] = "."
    return values


records = []
truth = []
for name, length in contigs:
    s = seqs[name]
    pos = 200
    while True:
        pos += rng.randint(40, 160)
        if pos > length - 200:
            break
        good = rng.random() < 0.8
        kind = rng.random()
        ref = s[pos - 1]
        if kind < 0.75:
            alt = rng.choice([b for b in "ACGT" if b != ref])
            indel = False
        elif kind < 0.87:
            alt = ref + "".join(rng.choice("ACGT") for _ in range(rng.randint(1, 6)))
            indel = True
        else:
            n = rng.randint(1, 6)
            ref = s[pos - 1:pos + n]
            alt = ref[0]
            indel = True
        values = annotations(good, indel)
        qual = float(values["QD"]) * rng.uniform(8, 30)
        filt = "LowQual" if qual < 30 else "PASS"
        info = ";".join("%s=%s" % kv for kv in sorted(values.items()))
        info = "AC=1;AF=0.500;AN=2;DP=%d;" % rng.randint(10, 60) + info
        records.append((name, pos, ".", ref, alt, "%.2f" % qual, filt, info))
        if good:
            truth.append((name, pos, ref, alt, indel))
        pos += len(ref)

# A multi-allelic indel site and a "*" allele with "." values.
name, _ = contigs[1]
for pos, ref_len, alt, info in [(150100, 1, "{r}T,{r}TT", "QD=15.0;MQ=60.00;FS=1.000;SOR=0.600;ReadPosRankSum=0.100"),
                                (150500, 1, "*", "QD=.;MQ=.;FS=.")]:
    ref = seqs[name][pos - 1:pos - 1 + ref_len]
    a = alt.format(r=ref) if alt != "*" else ("A" if ref != "A" else "C")
    records.append((name, pos, ".", ref, a, "50.00", ".", info))
records.sort(key=lambda r: ([c for c, _ in contigs].index(r[0]), r[1]))

header = ["##fileformat=VCFv4.2", '##FILTER=<ID=LowQual,Description="Low quality">']
for name, length in contigs:
    header.append("##contig=<ID=%s,length=%d>" % (name, length))
for key, num, typ in [("AC", "A", "Integer"), ("AF", "A", "Float"), ("AN", "1", "Integer"), ("DP", "1", "Integer"),
                      ("QD", "1", "Float"), ("MQ", "1", "Float"), ("FS", "1", "Float"), ("SOR", "1", "Float"),
                      ("MQRankSum", "1", "Float"), ("ReadPosRankSum", "1", "Float")]:
    header.append('##INFO=<ID=%s,Number=%s,Type=%s,Description="%s">' % (key, num, typ, key))
header.append("##HaplotyperCommandLine.Haplotyper=<ID=Haplotyper,CommandLine=\"made by make_varcal_fixture.py\">")
header.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO")


def write_vcf(path, lines):
    with open(path, "w") as f:
        f.write("\n".join(header) + "\n")
        for line in lines:
            f.write("\t".join(str(c) for c in line) + "\n")
    subprocess.check_call(["bgzip", "-f", path])
    subprocess.check_call(["tabix", "-f", "-p", "vcf", path + ".gz"])


write_vcf(os.path.join(out, "calls.vcf"), records)
chosen = [t for t in truth if rng.random() < 0.5]
chosen_keys = {(t[0], t[1]) for t in chosen}
write_vcf(os.path.join(out, "truth.vcf"), [(c, p, ".", r, a, ".", "PASS", ".") for c, p, r, a, _ in chosen])
with open(os.path.join(out, "truth_list.tsv"), "w") as f:
    for c, p, r, a, indel in truth:
        f.write("%s\t%d\t%s\t%d\n" % (c, p, "INDEL" if indel else "SNP", (c, p) in chosen_keys))

# shared.vcf.gz: the call set with planted records that share a position, as
# ApplyVarCal must tell them apart: split multi-allelic calls (a good and a
# bad ALT), a SNP beside an insertion, <DEL> calls with an INFO END 300 bases
# on (alone or beside a SNP, either first), a line given twice, and good SNPs
# with an infinite annotation value; shared_truth.vcf.gz: the resource with
# those SNPs, so that the infinite values sit in the training data.
prng = random.Random(1985)
taken = {(r[0], r[1]) for r in records}


def planted_info(good, indel, end=None, **given):
    values = annotations(good, indel)
    values.update(given)
    info = ";".join("%s=%s" % kv for kv in sorted(values.items()))
    return ("END=%d;" % end if end else "") + "DP=30;" + info


planted = []
planted_truth = []
kinds = ["split", "split3", "snp_ins", "del", "del_snp", "snp_del"] * 8 + ["inf", "huge", "repeat"]
prng.shuffle(kinds)
for i, kind in enumerate(kinds):
    name, length = contigs[i % 2]
    while True:
        pos = prng.randint(1000, length - 1000)
        if all((name, p) not in taken for p in range(pos - 5, pos + 6)):
            break
    taken.add((name, pos))
    ref = seqs[name][pos - 1]
    others = [b for b in "ACGT" if b != ref]
    prng.shuffle(others)
    good = prng.random() < 0.5
    site = []
    if kind in ("split", "split3", "repeat"):
        for j, alt in enumerate(others[:3 if kind == "split3" else 2]):
            site.append((alt, planted_info(good if j == 0 else not good, False)))
        if kind == "repeat":
            site.append(site[0])
    elif kind == "snp_ins":
        site = [(others[0], planted_info(good, False)), (ref + "AC", planted_info(not good, True))]
    elif kind in ("del", "del_snp", "snp_del"):
        deletion = ("<DEL>", planted_info(good, True, pos + 300))
        snp = (others[0], planted_info(not good, False))
        site = {"del": [deletion], "del_snp": [deletion, snp], "snp_del": [snp, deletion]}[kind]
    else:
        site = [(others[0], planted_info(True, False, **({"SOR": "inf"} if kind == "inf" else {"QD": "1e999"})))]
        planted_truth.append((name, pos, ".", ref, others[0], ".", "PASS", "."))
    for alt, info in site:
        planted.append((name, pos, ".", ref, alt, "50.00", "PASS", info))

order = [c for c, _ in contigs]
shared = sorted(records + planted, key=lambda r: (order.index(r[0]), r[1]))
header.insert(1, '##INFO=<ID=END,Number=1,Type=Integer,Description="End position">')
header.insert(1, '##ALT=<ID=DEL,Description="Deletion">')
write_vcf(os.path.join(out, "shared.vcf"), shared)
truth_records = [(c, p, ".", r, a, ".", "PASS", ".") for c, p, r, a, _ in chosen] + planted_truth
write_vcf(os.path.join(out, "shared_truth.vcf"), sorted(truth_records, key=lambda r: (order.index(r[0]), r[1])))
