#!/usr/bin/env python3
"""Writes the site resources of bench/run_check_cost.sh beside a simulated genome.

    make_check_cost_sites.py REF.fa TRUTH.vcf.gz OUT_DIR [SEED]

OUT_DIR/dbsnp.vcf: every truth site and a random SNP about every 300 bases,
  IDs rsN, with the INFO keys a dbSNP release carries (RS, dbSNPBuildID, SSR,
  VC, CAF, COMMON), so that the readers meet typed values of several kinds.
OUT_DIR/germline.vcf: two thirds of the truth sites and a random SNP about
  every 2 kb, each with a population AF (Number=A Float).
OUT_DIR/pon.vcf: a random tenth of the truth sites and a random SNP about
  every 5 kb, sites only, as a panel of normals lists them.
OUT_DIR/resource.vcf: a seeded half of the truth sites, the training set of
  VarCal.
These are sites only (no samples), sorted, one contig line per FASTA contig.
OUT_DIR/calls.vcf: a joint call set of 8 samples laid out as DARAreded
  writes one (its INFO keys, GT:AD:DP:GQ:PL): every truth SNP with the
  annotations of good calls, and a random SNP about every 20 bases, a fifth
  of them with those of bad calls, for VarCal, ApplyVarCal and
  VariantEvaluator to read many records.
Deterministic for a seed (default 5).
"""
import gzip
import random
import sys

ref_path, truth_path, out = sys.argv[1], sys.argv[2], sys.argv[3]
rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 5)

contigs, order = {}, []
with open(ref_path) as f:
    name, parts = None, []
    for line in f:
        if line.startswith(">"):
            if name:
                contigs[name] = "".join(parts)
            name, parts = line[1:].split()[0], []
            order.append(name)
        else:
            parts.append(line.strip())
    if name:
        contigs[name] = "".join(parts)

truth = []
with gzip.open(truth_path, "rt") as f:
    for line in f:
        if line.startswith("#"):
            continue
        c = line.split("\t")
        truth.append((c[0], int(c[1]), c[3], c[4].split(",")[0]))


def random_snps(step):
    for name in order:
        seq = contigs[name]
        pos = rng.randint(1, step)
        while pos <= len(seq):
            base = seq[pos - 1].upper()
            if base in "ACGT":
                yield name, pos, base, rng.choice([b for b in "ACGT" if b != base])
            pos += rng.randint(step // 2, step * 3 // 2)


def header(info_lines):
    lines = ["##fileformat=VCFv4.2"]
    lines += info_lines
    lines += ["##contig=<ID=%s,length=%d>" % (n, len(contigs[n])) for n in order]
    lines.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO")
    return "\n".join(lines) + "\n"


def write(path, info_lines, sites, info_of):
    rank = {n: i for i, n in enumerate(order)}
    sites = sorted(set(sites), key=lambda s: (rank[s[0]], s[1], s[2], s[3]))
    with open(path, "w") as f:
        f.write(header(info_lines))
        for i, (chrom, pos, ref, alt) in enumerate(sites):
            ident, info = info_of(i, chrom, pos, ref, alt)
            f.write("%s\t%d\t%s\t%s\t%s\t.\t.\t%s\n" % (chrom, pos, ident, ref, alt, info))


def dbsnp_info(i, chrom, pos, ref, alt):
    rs = 100000 + i * 7
    kind = "SNV" if len(ref) == len(alt) == 1 else "DIV"
    maf = rng.random() * 0.5
    info = "RS=%d;dbSNPBuildID=%d;SSR=0;VC=%s;CAF=%.4f,%.4f" % (rs, rng.choice([129, 138, 151]), kind, 1 - maf, maf)
    if maf > 0.01:
        info += ";COMMON=1"
    return "rs%d" % rs, info


write(out + "/dbsnp.vcf",
      ['##INFO=<ID=RS,Number=1,Type=Integer,Description="dbSNP ID">',
       '##INFO=<ID=dbSNPBuildID,Number=1,Type=Integer,Description="First dbSNP build">',
       '##INFO=<ID=SSR,Number=1,Type=Integer,Description="Suspect reason">',
       '##INFO=<ID=VC,Number=1,Type=String,Description="Variation class">',
       '##INFO=<ID=CAF,Number=.,Type=String,Description="Allele frequencies">',
       '##INFO=<ID=COMMON,Number=1,Type=Integer,Description="Common">'],
      truth + list(random_snps(300)), dbsnp_info)
write(out + "/germline.vcf",
      ['##INFO=<ID=AF,Number=A,Type=Float,Description="Population allele frequency">'],
      [s for s in truth if rng.random() < 2 / 3] + list(random_snps(2000)),
      lambda i, *s: (".", "AF=%.5f" % (rng.random() * 0.6 + 0.0001)))
write(out + "/pon.vcf", [], [s for s in truth if rng.random() < 0.1] + list(random_snps(5000)),
      lambda i, *s: (".", "."))
write(out + "/resource.vcf", [], [s for s in truth if rng.random() < 0.5], lambda i, *s: (".", "."))


SAMPLES = 8
info_keys = [("AC", "A", "Integer"), ("AF", "A", "Float"), ("AN", "1", "Integer"), ("BaseQRankSum", "1", "Float"),
             ("DB", "0", "Flag"), ("DP", "1", "Integer"), ("ExcessHet", "1", "Float"), ("FS", "1", "Float"),
             ("MLEAC", "A", "Integer"), ("MLEAF", "A", "Float"), ("MQ", "1", "Float"), ("MQRankSum", "1", "Float"),
             ("QD", "1", "Float"), ("ReadPosRankSum", "1", "Float"), ("SOR", "1", "Float")]
format_keys = [("GT", "1", "String"), ("AD", "R", "Integer"), ("DP", "1", "Integer"), ("GQ", "1", "Integer"),
               ("PL", "G", "Integer")]
known = {(c, p) for c, p, _, _ in truth}
good = {(c, p) for c, p, r, a in truth if len(r) == len(a) == 1}
calls = sorted({(c, p, r, a) for c, p, r, a in truth if len(r) == len(a) == 1} | set(random_snps(20)),
               key=lambda s: (order.index(s[0]), s[1]))
with open(out + "/calls.vcf", "w") as f:
    f.write(header(['##INFO=<ID=%s,Number=%s,Type=%s,Description="%s">' % (k, n, t, k) for k, n, t in info_keys] +
                   ['##FORMAT=<ID=%s,Number=%s,Type=%s,Description="%s">' % (k, n, t, k) for k, n, t in format_keys])
            .replace("\tINFO\n", "\tINFO\tFORMAT\t" + "\t".join("c%d" % (i + 1) for i in range(SAMPLES)) + "\n"))
    for chrom, pos, ref, alt in calls:
        bad = (chrom, pos) not in good and rng.random() < 0.2
        gts, columns, depth = [], [], 0
        for _ in range(SAMPLES):
            g = rng.choice(["0/0", "0/1", "0/1", "1/1"])
            dp = rng.randint(8, 40)
            alt_reads = {"0/0": 0, "0/1": dp // 2, "1/1": dp}[g]
            pl = {"0/0": (0, 30 + dp, 300), "0/1": (20 * dp, 0, 20 * dp), "1/1": (30 * dp, 3 * dp, 0)}[g]
            columns.append("%s:%d,%d:%d:%d:%d,%d,%d" % (g, dp - alt_reads, alt_reads, dp, min(99, 3 * dp), *pl))
            gts.append(g)
            depth += dp
        ac = sum(g.count("1") for g in gts)
        af = ac / (2 * SAMPLES)
        qd = rng.gauss(5, 3) if bad else rng.gauss(18, 4)
        info = ["AC=%d" % ac, "AF=%.3f" % af, "AN=%d" % (2 * SAMPLES), "BaseQRankSum=%.3f" % rng.gauss(0, 1)]
        if (chrom, pos) in known:
            info.append("DB")
        info += ["DP=%d" % depth, "ExcessHet=%.4f" % (rng.random() * 5), "FS=%.3f" % abs(rng.gauss(30 if bad else 2, 5)),
                 "MLEAC=%d" % ac, "MLEAF=%.3f" % af, "MQ=%.2f" % (rng.gauss(40, 8) if bad else 60.0),
                 "MQRankSum=%.3f" % rng.gauss(-2 if bad else 0, 1), "QD=%.2f" % max(0.1, qd),
                 "ReadPosRankSum=%.3f" % rng.gauss(-2 if bad else 0, 1), "SOR=%.3f" % abs(rng.gauss(3 if bad else 0.8, 0.5))]
        f.write("%s\t%d\t.\t%s\t%s\t%.2f\t.\t%s\tGT:AD:DP:GQ:PL\t%s\n" %
                (chrom, pos, ref, alt, max(1.0, qd) * depth / 2, ";".join(info), "\t".join(columns)))
