#!/usr/bin/python3
# Helper of make_fixture.sh: writes calls.vcf (four samples) and dbsnp.vcf
# (sites only) over tests/data/readdata/bam/ref.fa, REF bases taken from it.
# The calls mix every kind the variant-calling metrics tell apart: bi-allelic
# SNPs (transitions and transversions, some in lower case), insertions,
# deletions (some long enough to cross windows), complex and multi-allelic
# indels, multi-allelic SNPs, MNPs, mixed records, symbolic alleles,
# breakends and spanning deletions (*), non-variant sites; passing, "." and
# failing filters; het, hom-var, hom-ref, no-call, phased and haploid
# genotypes, with and without AD. dbSNP holds SNPs, insertions, deletions
# (some starting before a call and covering it, some long), MNPs and mixed
# records at and near the calls, and some elsewhere. Deterministic.
#
# Left out because we differ from Picard on purpose (tested by hand-made
# records instead): half calls such as 1/., an ALT list with "." among other
# alleles, sites-only calls, and AD lists of the wrong length (Picard fails).
import random
import sys

SAMPLES = ["S1", "S2", "S3", "S4"]
BASES = "ACGT"
TRANSITION = {"A": "G", "G": "A", "C": "T", "T": "C"}


def read_fasta(path):
    contigs, name = {}, None
    for line in open(path):
        line = line.strip()
        if line.startswith(">"):
            name = line[1:].split()[0]
            contigs[name] = []
        elif name:
            contigs[name].append(line)
    return {k: "".join(v).upper() for k, v in contigs.items()}


def header(contigs, samples, extra):
    lines = ["##fileformat=VCFv4.2"]
    lines += ["##contig=<ID=%s,length=%d>" % (c, len(s)) for c, s in contigs.items()]
    lines += extra
    cols = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"
    if samples:
        cols += "\tFORMAT\t" + "\t".join(samples)
    return lines + [cols]


def other_base(rng, b, transition=None):
    b = b.upper()
    if b not in TRANSITION:
        return rng.choice(BASES)
    if transition is None:
        transition = rng.random() < 0.6
    if transition:
        return TRANSITION[b]
    return rng.choice([x for x in BASES if x != b and x != TRANSITION[b]])


def random_bases(rng, n):
    return "".join(rng.choice(BASES) for _ in range(n))


def call_alleles(rng, seq, pos):
    """(kind, REF, [ALT]) for a call at 1-based pos."""
    r = seq[pos - 1]
    kinds = ["snp"] * 30 + ["ins"] * 8 + ["del"] * 8 + ["longdel"] * 2 + ["complex"] * 4 + ["multisnp"] * 4 + \
            ["mnp"] * 3 + ["mixed"] * 3 + ["symbolic"] * 2 + ["breakend"] * 2 + ["star"] * 2 + ["nonvar"] * 2 + \
            ["multiindel"] * 2 + ["lower"] * 3
    kind = rng.choice(kinds)
    if kind == "snp":
        return kind, r, [other_base(rng, r)]
    if kind == "lower":
        return kind, r.lower(), [other_base(rng, r).lower() if rng.random() < 0.7 else other_base(rng, r)]
    if kind == "ins":
        return kind, r, [r + random_bases(rng, rng.randint(1, 8))]
    if kind == "del":
        n = rng.randint(2, 8)
        return kind, seq[pos - 1:pos - 1 + n], [r]
    if kind == "longdel":
        n = rng.randint(30, 90)
        return kind, seq[pos - 1:pos - 1 + n], [r]
    if kind == "complex":
        choice = rng.randint(0, 2)
        if choice == 0:  # first bases differ
            ref = seq[pos - 1:pos + 1]
            return kind, ref, [other_base(rng, r) + ref[1] + random_bases(rng, 1)]
        if choice == 1:  # neither allele a single base
            ref = seq[pos - 1:pos + 2]
            return kind, ref, [ref[0] + ref[2]]
        ref = seq[pos - 1:pos + 3]
        return kind, ref, [ref[0] + random_bases(rng, 2)]
    if kind == "multiindel":
        return kind, r, [r + random_bases(rng, 1), r + random_bases(rng, 2)]
    if kind == "multisnp":
        alts = [x for x in BASES if x != r]
        rng.shuffle(alts)
        return kind, r, alts[:rng.randint(2, 3)]
    if kind == "mnp":
        ref = seq[pos - 1:pos + 1]
        return kind, ref, [other_base(rng, ref[0]) + other_base(rng, ref[1])]
    if kind == "mixed":
        return kind, r, [other_base(rng, r), r + random_bases(rng, 2)]
    if kind == "symbolic":
        return kind, r, [rng.choice(["<DEL>", "<INS>", "<DUP>"])] + ([other_base(rng, r)] if rng.random() < 0.3 else [])
    if kind == "breakend":
        return kind, r, [rng.choice([r + "[chr2:%d[" % rng.randint(100, 30000), "]chr3:%d]" % rng.randint(100, 20000) + r,
                                     "." + r, r + "."])]
    if kind == "star":
        return kind, r, rng.choice([["*"], [other_base(rng, r), "*"]])
    return kind, r, ["."]


def genotype(rng, n_alt, haploid):
    if haploid:
        return rng.choice(["0", "1", "1", "."])
    roll = rng.random()
    if roll < 0.38:
        return "0/0"
    if roll < 0.48:
        return "./."
    if roll < 0.52:
        return ".|."
    if roll < 0.78:
        a = rng.randint(1, n_alt)
        return rng.choice(["0/%d" % a, "0|%d" % a, "%d|0" % a])
    if roll < 0.92:
        a = rng.randint(1, n_alt)
        return "%d/%d" % (a, a)
    if n_alt > 1:
        return "1/2"
    return "0/1"


def depths(rng, gt, n_alleles):
    if gt.startswith(".") or rng.random() < 0.05:
        return "."
    return ",".join(str(rng.randint(0, 40)) for _ in range(n_alleles))


def write_calls(rng, contigs, out):
    extra = ['##FILTER=<ID=LowQual,Description="Low quality">', '##FILTER=<ID=q10,Description="Quality below 10">',
             '##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">',
             '##ALT=<ID=DEL,Description="Deletion">', '##ALT=<ID=INS,Description="Insertion">',
             '##ALT=<ID=DUP,Description="Duplication">',
             '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
             '##FORMAT=<ID=GQ,Number=1,Type=Integer,Description="Genotype quality">',
             '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allele depths">']
    lines = header(contigs, SAMPLES, extra)
    calls = []
    counts = {"chr1": 150, "chr2": 90, "chr3": 60, "chr4": 30}
    for contig, seq in contigs.items():
        positions = set(rng.sample(range(2, len(seq) - 100), counts[contig]))
        positions.update([1, len(seq) - 4])
        # Clusters of calls a few bases apart.
        for p in sorted(positions)[1:21]:
            positions.update(p + d for d in (1, 3, 7))
        for pos in sorted(positions):
            kind, ref, alts = call_alleles(rng, seq, pos)
            haploid = contig == "chr4" and pos > 2500
            n_alt = len(alts)
            gts = [genotype(rng, n_alt, haploid) for _ in SAMPLES]
            if kind == "nonvar":
                gts = [rng.choice(["0/0", "./."]) for _ in SAMPLES]
            elif rng.random() < 0.06:
                gts = ["0/0"] * len(SAMPLES)
            elif rng.random() < 0.04:
                gts = ["./."] * len(SAMPLES)
            roll = rng.random()
            filt = "PASS" if roll < 0.65 else "." if roll < 0.8 else "LowQual" if roll < 0.93 else "LowQual;q10"
            fmt_kind = rng.random()
            if fmt_kind < 0.75:
                fmt = "GT:AD"
                cols = ["%s:%s" % (g, depths(rng, g, n_alt + 1)) for g in gts]
            elif fmt_kind < 0.9:
                fmt = "GT:GQ:AD"
                cols = ["%s:%d:%s" % (g, rng.randint(0, 99), depths(rng, g, n_alt + 1)) for g in gts]
            else:
                fmt = "GT"
                cols = gts
            info = "DP=%d" % rng.randint(5, 200)
            lines.append("\t".join([contig, str(pos), ".", ref, ",".join(alts), "%d" % rng.randint(1, 500), filt,
                                    info, fmt] + cols))
            calls.append((contig, pos, ref))
    open(out, "w").write("\n".join(lines) + "\n")
    return calls


def db_record(rng, seq, pos):
    r = seq[pos - 1]
    kind = rng.choice(["snp"] * 5 + ["ins"] * 2 + ["del"] * 2 + ["mnp", "mixed", "multisnp"])
    if kind == "snp":
        return r, [other_base(rng, r)]
    if kind == "multisnp":
        return r, [x for x in BASES if x != r][:2]
    if kind == "ins":
        return r, [r + random_bases(rng, rng.randint(1, 4))]
    if kind == "del":
        n = rng.randint(2, 6)
        return seq[pos - 1:pos - 1 + n], [r]
    if kind == "mnp":
        ref = seq[pos - 1:pos + 1]
        return ref, [other_base(rng, ref[0]) + other_base(rng, ref[1])]
    return r, [other_base(rng, r), r + random_bases(rng, 1)]


def write_dbsnp(rng, contigs, calls, out):
    records = []
    for contig, pos, ref in calls:
        if rng.random() < 0.55:
            records.append((contig, pos) + db_record(rng, contigs[contig], pos))
        if rng.random() < 0.15:  # a second record at the same place
            records.append((contig, pos) + db_record(rng, contigs[contig], pos))
        if rng.random() < 0.15 and pos > 6:  # a deletion just before, covering the call or not
            start = pos - rng.randint(1, 4)
            n = rng.randint(2, 6)
            seq = contigs[contig]
            records.append((contig, start, seq[start - 1:start - 1 + n], [seq[start - 1]]))
    for contig, seq in contigs.items():
        for pos in rng.sample(range(2, len(seq) - 400), len(seq) // 400):
            records.append((contig, pos) + db_record(rng, seq, pos))
        # Long deletions that start in one window and cover calls in the next.
        for pos in rng.sample(range(2, len(seq) - 400), 4):
            n = rng.randint(150, 350)
            records.append((contig, pos, seq[pos - 1:pos - 1 + n], [seq[pos - 1]]))
    order = {c: i for i, c in enumerate(contigs)}
    records.sort(key=lambda r: (order[r[0]], r[1]))
    lines = header(contigs, [], [])
    for i, (contig, pos, ref, alts) in enumerate(records):
        lines.append("\t".join([contig, str(pos), "rs%d" % (1000 + i), ref, ",".join(alts), ".", ".", "."]))
    open(out, "w").write("\n".join(lines) + "\n")


def main():
    ref_path, out_dir = sys.argv[1], sys.argv[2]
    rng = random.Random(20240611)
    contigs = read_fasta(ref_path)
    calls = write_calls(rng, contigs, out_dir + "/calls.vcf")
    write_dbsnp(rng, contigs, calls, out_dir + "/dbsnp.vcf")


main()
