#!/usr/bin/env python3
"""Writes the joint-genotyping fixture into the directory given as argument.

usage: make_joint_fixture.py OUT [SAMPLES [J1_LENGTH J2_LENGTH]]
(the defaults, 4 samples and 9000 + 3000 bases, make the test fixture;
larger cohorts serve the benchmark).

ref.fa (+ .fai): contigs j1 (9000 bases) and j2 (3000 bases), random.
S1.g.vcf.gz .. S4.g.vcf.gz (+ .tbi): one diploid sample each, in the gVCF
   form our variant callers write: reference blocks "<NON_REF>" with END,
   GT:DP:GQ:MIN_DP:PL and GQ bands, and variant records "ALT,<NON_REF>"
   with GT:AD:DP:GQ:PL. Read evidence is simulated per position (depth 3 to
   20, 0.3% base errors); a sample writes a variant record where its reads
   show a non-reference allele at 20% or more, else the position joins a
   reference block. Likelihoods come from the read counts.
truth.vcf: the planted variants with every sample's genotype. SNPs (some
   with two ALTs) and deletions, shared by one sample or several; at one
   place a deletion of S1 and a SNP of S2 start at one position (REFs of
   two lengths), and a SNP of S3 lies inside the deletion (a spanning
   deletion there).
bad_pl.g.vcf.gz: a gVCF whose record at j1:101 has one PL value too few.
no_nonref.g.vcf.gz, no_end.g.vcf.gz, no_blocks.g.vcf.gz: S1 without the
   NON_REF ALT line, the END INFO line or the GVCFBlock lines.
dup.g.vcf.gz: S1 under another file name (a duplicate sample name).
Deterministic: same output for the same script.
"""
import math
import os
import random
import subprocess
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(32032)
ERR = 0.003
BANDS = [0, 20, 99]
nsamples = int(sys.argv[2]) if len(sys.argv) > 2 else 4
contigs = [("j1", int(sys.argv[3]) if len(sys.argv) > 3 else 9000),
           ("j2", int(sys.argv[4]) if len(sys.argv) > 4 else 3000)]
samples = ["S%d" % (i + 1) for i in range(nsamples)]
ref = {name: "".join(rng.choice("ACGT") for _ in range(n)) for name, n in contigs}

# contig -> {pos: (ref, [alts], [genotype per sample])}
truth = {name: {} for name, _ in contigs}


def place_ok(name, pos, span):
    return all(abs(pos - q) > 8 + span for q in truth[name])


for name, n in contigs:
    count = n // 150
    while len(truth[name]) < count:
        pos = rng.randrange(60, n - 60)
        deletion = rng.random() < 0.15
        span = rng.randint(1, 4) if deletion else 0
        if not place_ok(name, pos, span):
            continue
        r = ref[name][pos:pos + span + 1]
        if deletion:
            alts = [r[0]]
        else:
            alts = rng.sample([b for b in "ACGT" if b != r], 2 if rng.random() < 0.15 else 1)
        shared = rng.random() < 0.5
        gts = []
        for _ in samples:
            carrier = rng.random() < (0.6 if shared else 0.25)
            if not carrier:
                gts.append((0, 0))
            elif len(alts) == 2 and rng.random() < 0.4:
                gts.append((1, 2))
            elif rng.random() < 0.25:
                gts.append((1, 1))
            else:
                gts.append((0, 1))
        if all(g == (0, 0) for g in gts):
            gts[rng.randrange(len(samples))] = (0, 1)
        truth[name][pos] = (r, alts, gts)

# Hand-placed: on j1 at 4500 S1 deletes 3 bases, S2 has a SNP at the same
# position and S3 a SNP inside the deletion; nothing else nearby.
for q in [q for q in truth["j1"] if abs(q - 4503) < 30]:
    del truth["j1"][q]
r0 = ref["j1"][4500:4504]


def one_carrier(i, gt):
    return [gt if k == i else (0, 0) for k in range(nsamples)]


truth["j1"][4500] = (r0, [r0[0]], one_carrier(0, (0, 1)))
truth["j1"][4502] = (r0[2], [[b for b in "ACGT" if b != r0[2]][0]], one_carrier(2, (1, 1)))
# Beside the deletion, at the same position.
truth_extra = {("j1", 4500): (r0[0], [[b for b in "ACGT" if b != r0[0]][0]], one_carrier(1, (0, 1)))}


def genotypes(k):
    """Diploid genotypes of k alleles in VCF order."""
    return [(a, b) for b in range(k) for a in range(b + 1)]


def pls(reads, k, like):
    """PLs of the diploid genotypes of alleles 0..k-1 from read observations."""
    out = []
    for a, b in genotypes(k):
        ll = sum(math.log10(0.5 * like(o, a) + 0.5 * like(o, b)) for o in reads)
        out.append(ll)
    best = max(out)
    return [int(round(-10 * (v - best))) for v in out]


def simulate_sample(name, si):
    """Per position: a list of observed alleles ('A'.., or ('D', len) for a
    deletion), by simulating the reads of the two haplotypes."""
    n = dict(contigs)[name]
    obs = [None] * n
    low = set()
    for s in range(rng.randrange(200, 1000), n, 1500):
        low.update(range(s, s + 150))
    events = {pos: [v] for pos, v in truth[name].items()}
    for (c, pos), v in truth_extra.items():
        if c == name:
            events.setdefault(pos, []).append(v)
    for pos in range(n):
        depth = rng.randint(3, 6) if pos in low else rng.randint(10, 20)
        reads = []
        for _ in range(depth):
            h = rng.randrange(2)
            base = ref[name][pos]
            for ev in events.get(pos, []):
                a = ev[2][si][h]
                if a > 0:
                    alt = ev[1][a - 1]
                    base = ('D', len(ev[0]) - 1) if len(alt) < len(ev[0]) else alt
            if isinstance(base, str) and rng.random() < ERR:
                base = rng.choice([b for b in "ACGT" if b != base])
            reads.append(base)
        obs[pos] = reads
    return obs


def write_gvcf(path, name_of_sample, records_by_contig, header_drop=()):
    lines = ["##fileformat=VCFv4.2"]
    if "NON_REF" not in header_drop:
        lines.append('##ALT=<ID=NON_REF,Description="Represents any possible alternative allele at this location">')
    lines.append('##FILTER=<ID=LowQual,Description="Low quality">')
    lines.append('##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">')
    lines.append('##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Read depth">')
    lines.append('##FORMAT=<ID=GQ,Number=1,Type=Integer,Description="Genotype quality">')
    lines.append('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">')
    lines.append('##FORMAT=<ID=MIN_DP,Number=1,Type=Integer,Description="Minimum DP observed within the block">')
    lines.append('##FORMAT=<ID=PL,Number=G,Type=Integer,Description="Phred-scaled genotype likelihoods">')
    if "blocks" not in header_drop:
        lo = 0
        for b in BANDS[1:]:
            lines.append("##GVCFBlock%d-%d=minGQ=%d(inclusive),maxGQ=%d(exclusive)" % (lo, b, lo, b))
            lo = b
    lines.append('##INFO=<ID=DP,Number=1,Type=Integer,Description="Read depth">')
    if "END" not in header_drop:
        lines.append('##INFO=<ID=END,Number=1,Type=Integer,Description="Stop position of the interval">')
    for name, n in contigs:
        lines.append("##contig=<ID=%s,length=%d>" % (name, n))
    lines.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + name_of_sample)
    for name, _ in contigs:
        lines.extend(records_by_contig[name])
    plain = path[:-3]
    with open(plain, "w") as f:
        f.write("\n".join(lines) + "\n")
    subprocess.run(["bgzip", "-f", plain], check=True)
    subprocess.run(["tabix", "-f", "-p", "vcf", path], check=True)


def band(gq):
    return max(b for b in BANDS if b <= gq)


def gvcf_records(name, si, obs):
    """The sample's gVCF lines of one contig."""
    n = dict(contigs)[name]
    rows = []
    block = None  # [start, end, band, dps, gqs, minpl]

    def flush():
        nonlocal block
        if block is None:
            return
        s, e, _, dps, gqs, minpl = block
        dp = sorted(dps)[len(dps) // 2]
        rows.append("%s\t%d\t.\t%s\t<NON_REF>\t.\t.\tEND=%d\tGT:DP:GQ:MIN_DP:PL\t0/0:%d:%d:%d:%s" %
                    (name, s + 1, ref[name][s], e, dp, min(gqs), min(dps), ",".join(map(str, minpl))))
        block = None

    pos = 0
    while pos < n:
        reads = obs[pos]
        r = ref[name][pos]
        dels = {}
        snvs = {}
        for o in reads:
            if isinstance(o, tuple):
                dels[o[1]] = dels.get(o[1], 0) + 1
            elif o != r:
                snvs[o] = snvs.get(o, 0) + 1
        depth = len(reads)
        cand = sorted(snvs.items(), key=lambda kv: (-kv[1], kv[0]))
        if dels:
            dl = max(dels)
            ref_text = ref[name][pos:pos + dl + 1]
            alts = [r]
            keyed = [('D', dl)]
        else:
            ref_text = r
            alts = [b for b, c in cand[:2] if c >= 1 and c >= 0.2 * depth]
            keyed = alts
        if alts:
            flush()
            k = len(alts) + 2  # REF, ALTs, NON_REF

            def like(o, a, keyed=keyed):
                if a == 0:
                    return 1 - ERR if o == r else ERR / 3
                if a <= len(keyed):
                    return 1 - ERR if o == keyed[a - 1] else ERR / 3
                # <NON_REF>: any other non-reference observation
                return 1 - ERR if (o != r and o not in keyed) else ERR / 3
            pl = pls(reads, k, like)
            gts = genotypes(k)
            best = min(range(len(pl)), key=lambda i: pl[i])
            gq = min(99, sorted(pl)[1])
            ad = [sum(1 for o in reads if o == r)] + \
                 [sum(1 for o in reads if o == x) for x in keyed] + \
                 [sum(1 for o in reads if o != r and o not in keyed)]
            qual = pl[0]
            rows.append("%s\t%d\t.\t%s\t%s,<NON_REF>\t%.2f\t.\tDP=%d\tGT:AD:DP:GQ:PL\t%d/%d:%s:%d:%d:%s" %
                        (name, pos + 1, ref_text, ",".join(alts), qual, depth, gts[best][0], gts[best][1],
                         ",".join(map(str, ad)), depth, gq, ",".join(map(str, pl))))
            # The deleted bases are covered by the deletion record.
            pos += len(ref_text)
            continue

        def like0(o, a):
            if a == 0:
                return 1 - ERR if o == r else ERR / 3
            return 1 - ERR if o != r else ERR / 3
        pl = pls(reads, 2, like0)
        gq = min(99, pl[1])
        b = band(gq)
        if block is not None and block[2] == b:
            block[1] = pos + 1
            block[3].append(depth)
            block[4].append(gq)
            block[5] = [min(x, y) for x, y in zip(block[5], pl)]
        else:
            flush()
            block = [pos, pos + 1, b, [depth], [gq], pl]
        pos += 1
    flush()
    return rows


all_rows = {}
for si, sm in enumerate(samples):
    rows = {}
    for name, _ in contigs:
        rows[name] = gvcf_records(name, si, simulate_sample(name, si))
    all_rows[sm] = rows
    write_gvcf(os.path.join(out, sm + ".g.vcf.gz"), sm, rows)

with open(os.path.join(out, "ref.fa"), "w") as f:
    for name, n in contigs:
        f.write(">%s\n" % name)
        for i in range(0, n, 60):
            f.write(ref[name][i:i + 60] + "\n")
subprocess.run(["samtools", "faidx", os.path.join(out, "ref.fa")], check=True)

# A PL list one value short at j1:101 (a reference block's first position).
bad = {name: list(rows) for name, rows in all_rows["S1"].items()}
for i, line in enumerate(bad["j1"]):
    cols = line.split("\t")
    if int(cols[1]) <= 101 and ("END=" not in cols[7] or int(cols[7][4:]) >= 101):
        bad["j1"][i] = "\t".join(cols[:1] + ["101"] + cols[2:3] + [ref["j1"][100]] + cols[4:7] +
                                 ["END=101", "GT:DP:GQ:MIN_DP:PL", "0/0:12:30:12:0,30"])
        rest = cols[7]
        end = int(rest[4:]) if rest.startswith("END=") else 101
        if end > 101:
            cols2 = list(cols)
            cols2[1] = "102"
            cols2[3] = ref["j1"][101]
            bad["j1"].insert(i + 1, "\t".join(cols2))
        if int(cols[1]) < 101:
            cols0 = list(cols)
            cols0[7] = "END=100"
            bad["j1"].insert(i, "\t".join(cols0))
        break
write_gvcf(os.path.join(out, "bad_pl.g.vcf.gz"), "S1", bad)
for drop, file in [("NON_REF", "no_nonref"), ("END", "no_end"), ("blocks", "no_blocks")]:
    write_gvcf(os.path.join(out, file + ".g.vcf.gz"), "S1", all_rows["S1"], (drop,))
write_gvcf(os.path.join(out, "dup.g.vcf.gz"), "S1", all_rows["S1"])

with open(os.path.join(out, "truth.vcf"), "w") as f:
    f.write("##fileformat=VCFv4.2\n")
    for name, n in contigs:
        f.write("##contig=<ID=%s,length=%d>\n" % (name, n))
    f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + "\t".join(samples) + "\n")
    rows = []
    for name, _ in contigs:
        for pos, (r, alts, gts) in truth[name].items():
            rows.append((name, pos, r, alts, gts))
    for (name, pos), (r, alts, gts) in truth_extra.items():
        rows.append((name, pos, r, alts, gts))
    order = {name: i for i, (name, _) in enumerate(contigs)}
    rows.sort(key=lambda x: (order[x[0]], x[1], len(x[2])))
    for name, pos, r, alts, gts in rows:
        f.write("%s\t%d\t.\t%s\t%s\t.\t.\t.\tGT\t%s\n" %
                (name, pos + 1, r, ",".join(alts), "\t".join("%d/%d" % g for g in gts)))
