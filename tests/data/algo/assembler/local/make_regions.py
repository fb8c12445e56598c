#!/usr/bin/python3
"""Makes the simulated-region fixtures of the local-assembly tests.

A 24 kb contig "sim" with tandem-repeat tracts; planted diploid variants: SNPs
and small indels drawn by mason_variator, plus hand-placed MNPs, 50-base
indels, tandem-repeat expansions and contractions and variants close together;
30x of 2x100 read pairs from mason_simulator, aligned with bwa mem. Keeps:

  ref.fa, ref.fa.fai   the contig
  planted.vcf          every planted variant (phased genotypes)
  regions.tsv          name, start, end (0-based, half-open) and kind of each
                       300-base window: "variant" windows hold planted
                       variants; "reference" windows hold none, and no
                       mismatch or indel there is seen by two reads
  regions.bam(.bai)    the reads overlapping the windows

Needs mason_variator and mason_simulator (seqan-apps, /usr/lib/seqan/bin),
bwa, samtools and pysam. Run it from anywhere; it writes beside itself.
"""
import os
import random
import shutil
import subprocess
import tempfile

import pysam

HERE = os.path.dirname(os.path.abspath(__file__))
MASON = "/usr/lib/seqan/bin"
LENGTH = 24000
WINDOW = 300

rng = random.Random(20240529)
ref = [rng.choice("ACGT") for _ in range(LENGTH)]


def put(pos, text):
    ref[pos:pos + len(text)] = list(text)


# Tandem-repeat tracts (0-based start, unit, copies).
tracts = [(4000, "CAG", 8), (9000, "AT", 10), (15000, "GGAT", 6)]
for start, unit, copies in tracts:
    put(start, unit * copies)
# The 3-base MNP sits in A/C-only context and changes to G/T only: with the
# haplotype aligner's scores a 3-base change whose bases recur shifted nearby
# aligns as an indel pair instead, which is a different (and as valid) event set.
put(1990, "ACCACAACACCACAACCACA")
seq = "".join(ref)


def other(b):
    return rng.choice([c for c in "ACGT" if c != b])


# Hand-placed variants: (1-based POS, REF, ALT, GT).
hand = []
p = 2000
hand.append((p, seq[p - 1:p + 2], "GTG", "1|0"))  # 3-base MNP
p = 6500
hand.append((p, seq[p - 1:p + 1], "".join(other(c) for c in seq[p - 1:p + 1]), "1|1"))  # 2-base MNP, hom
p = 11000
hand.append((p, seq[p - 1:p + 50], seq[p - 1], "0|1"))  # 50-base deletion
p = 13000
hand.append((p, seq[p - 1], seq[p - 1] + "".join(rng.choice("ACGT") for _ in range(50)), "1|0"))  # 50-base insertion
p = 4000  # CAG x8 at 4000..4024 (0-based): two more units
hand.append((p, seq[p - 1], seq[p - 1] + "CAG" * 2, "1|0"))
p = 9000  # AT x10: three units fewer
hand.append((p, seq[p - 1:p + 6], seq[p - 1], "0|1"))
p = 15000  # GGAT x6: one more unit on both haplotypes
hand.append((p, seq[p - 1], seq[p - 1] + "GGAT", "1|1"))
p = 17000  # a SNP and, 20 bases on, an 8-base deletion of the other haplotype
hand.append((p, seq[p - 1], other(seq[p - 1]), "1|0"))
hand.append((p + 20, seq[p + 19:p + 28], seq[p + 19], "0|1"))
p = 19000  # a SNP and a 6-base insertion 40 bases on, same haplotype
hand.append((p, seq[p - 1], other(seq[p - 1]), "1|0"))
hand.append((p + 40, seq[p + 39], seq[p + 39] + "".join(rng.choice("ACGT") for _ in range(6)), "1|0"))

tmp = tempfile.mkdtemp(prefix="asm_regions_")
try:
    fa = os.path.join(tmp, "ref.fa")
    with open(fa, "w") as f:
        f.write(">sim\n")
        for i in range(0, LENGTH, 60):
            f.write(seq[i:i + 60] + "\n")
    subprocess.run(["samtools", "faidx", fa], check=True)
    header = "##fileformat=VCFv4.2\n##contig=<ID=sim,length=%d>\n" % LENGTH
    header += '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
    header += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsimulated\n"

    # Random SNPs and small indels, kept only away from the hand-placed
    # variants, the tracts, the contig ends and each other.
    random_vcf = os.path.join(tmp, "random.vcf")
    subprocess.run([MASON + "/mason_variator", "-q", "-ir", fa, "-ov", random_vcf, "-n", "2", "-s", "7",
                    "--snp-rate", "0.0015", "--small-indel-rate", "0.0004", "--max-small-indel-size", "30",
                    "--sv-indel-rate", "0", "--sv-inversion-rate", "0", "--sv-translocation-rate", "0",
                    "--sv-duplication-rate", "0"], check=True)
    busy = [(p, p + len(r)) for p, r, _, _ in hand] + [(s + 1, s + 1 + len(u) * c) for s, u, c in tracts]
    picked = []
    for line in open(random_vcf):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        pos, r, alts, gt = int(f[1]), f[3], f[4].split(","), f[9]
        end = pos + len(r)
        if pos < 400 or end > LENGTH - 400:
            continue
        if any(pos < b + 400 and end > a - 400 for a, b in busy):
            continue
        if picked and pos < picked[-1][0] + len(picked[-1][1]) + 40:
            continue
        picked.append((pos, r, ",".join(alts), gt))
        if len(picked) == 7:
            break
    variants = sorted(hand + picked)
    planted = os.path.join(tmp, "planted.vcf")
    with open(planted, "w") as f:
        f.write(header)
        for pos, r, alt, gt in variants:
            f.write("sim\t%d\t.\t%s\t%s\t.\tPASS\t.\tGT\t%s\n" % (pos, r, alt, gt))
    # mason_simulator applies SNPs and indels only: an MNP goes in as one SNP
    # record per base.
    simulated = os.path.join(tmp, "simulated.vcf")
    with open(simulated, "w") as f:
        f.write(header)
        for pos, r, alt, gt in variants:
            if len(r) > 1 and len(r) == len(alt):
                for i, (a, b) in enumerate(zip(r, alt)):
                    f.write("sim\t%d\t.\t%s\t%s\t.\tPASS\t.\tGT\t%s\n" % (pos + i, a, b, gt))
            else:
                f.write("sim\t%d\t.\t%s\t%s\t.\tPASS\t.\tGT\t%s\n" % (pos, r, alt, gt))

    r1, r2 = os.path.join(tmp, "r1.fq"), os.path.join(tmp, "r2.fq")
    subprocess.run([MASON + "/mason_simulator", "-q", "-ir", fa, "-iv", simulated, "-n", str(LENGTH * 30 // 200),
                    "--illumina-read-length", "100", "--fragment-mean-size", "300", "--seed", "5",
                    "--num-threads", "1", "-o", r1, "-or", r2], check=True)
    subprocess.run(["bwa", "index", fa], check=True, capture_output=True)
    bam = os.path.join(tmp, "all.bam")
    aln = subprocess.run(["bwa", "mem", "-t", "1", "-R", r"@RG\tID:sim\tSM:sim", fa, r1, r2], check=True,
                         capture_output=True).stdout
    subprocess.run(["samtools", "sort", "-o", bam, "-"], input=aln, check=True)
    subprocess.run(["samtools", "index", bam], check=True)

    # Variant windows: 300 bases around each cluster of planted variants.
    windows = []
    clusters = []
    for pos, r, alt, gt in variants:
        start, end = pos - 1, pos - 1 + len(r)
        if clusters and start < clusters[-1][1] + 150:
            clusters[-1][1] = max(clusters[-1][1], end)
        else:
            clusters.append([start, end])
    for a, b in clusters:
        mid = (a + b) // 2
        windows.append(("v%d" % (a + 1), mid - WINDOW // 2, mid + WINDOW // 2, "variant"))

    # Reference windows: far from every variant, and no non-reference allele
    # (mismatch or indel) seen by two reads there.
    aligned = pysam.AlignmentFile(bam)

    def clean(start, end):
        seen = {}
        for read in aligned.fetch("sim", start, end):
            if read.is_unmapped or read.is_secondary or read.is_supplementary or read.mapping_quality < 20:
                continue
            q = read.query_sequence
            for qp, rp, in_ref in ((qp, rp, True) for qp, rp in read.get_aligned_pairs()):
                if rp is None and qp is not None:
                    key = ("I", read.reference_start)
                elif qp is None and rp is not None:
                    key = ("D", rp)
                elif rp is not None and q[qp] != seq[rp]:
                    key = (q[qp], rp)
                else:
                    continue
                if key[1] is not None and start <= key[1] < end:
                    seen[key] = seen.get(key, 0) + 1
        return all(n < 2 for n in seen.values())

    refs = 0
    for start in range(1000, LENGTH - 1000, 700):
        end = start + WINDOW
        if any(start < pos - 1 + len(r) + 300 and end > pos - 1 - 300 for pos, r, _, _ in variants):
            continue
        if not clean(start, end):
            continue
        windows.append(("r%d" % (start + 1), start, end, "reference"))
        refs += 1
        if refs == 4:
            break
    windows.sort(key=lambda w: w[1])

    regions_bam = os.path.join(tmp, "regions.bam")
    subprocess.run(["samtools", "view", "-b", "-M", "-o", regions_bam, bam] +
                   ["sim:%d-%d" % (s + 1, e) for _, s, e, _ in windows], check=True)
    for name in ("ref.fa", "ref.fa.fai", "planted.vcf", "regions.bam"):
        shutil.copy(os.path.join(tmp, name), os.path.join(HERE, name))
    subprocess.run(["samtools", "index", os.path.join(HERE, "regions.bam")], check=True)
    with open(os.path.join(HERE, "regions.tsv"), "w") as f:
        for name, s, e, kind in windows:
            f.write("%s\t%d\t%d\t%s\n" % (name, s, e, kind))
finally:
    shutil.rmtree(tmp)
