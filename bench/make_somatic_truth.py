#!/usr/bin/env python3
"""Plants somatic variants on a germline truth for the tumor-normal benchmarks.

    make_somatic_truth.py OUT_DIR SEED

Reads OUT_DIR/ref.fa and the germline truth OUT_DIR/truth.vcf of
make_hard_truth.py and writes, in OUT_DIR:
  somatic.vcf    the somatic truth: SNVs and indels of 1 to 20 bases (a share
                 as whole-unit changes of homopolymers and tandem repeats, a
                 tenth within 30 bases of a germline heterozygous site), INFO
                 BAND (5, 10, 20 or 40) and VAF, sample TUMOR with GT 0/1;
                 sites 500 bases or more apart and 1000 from contig ends
  germline.vcf   the germline truth, sample NORMAL
  clone1..5.vcf  the genomes of the tumor's nested clones: the germline truth
                 plus the somatic alleles of the bands {5,10,20,40}, {10,20,40},
                 {20,40}, {40} and none, each somatic allele on one haplotype
  af.vcf         a germline resource: every germline ALT with INFO AF=0.2, and
                 decoy records at positions without a truth variant
  pon.vcf        a panel of normals: PON_SOMATIC somatic sites (none with another
                 truth variant within 300 bases) and 20 germline sites
  dbsnp.vcf      IDs for every germline site and for 20 somatic sites
  cosmic.vcf     10 of those 20 somatic dbSNP sites, 3 of the panel's somatic
                 sites and a few other somatic sites
Environment: SNVS (per band, default 300), INDELS (per band, default 75),
BANDS (default "5 10 20 40"), PON_SOMATIC (default 20).
Deterministic for a seed.
"""
import os
import random
import sys

out, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed * 7 + 3)
SNVS = int(os.environ.get("SNVS", "300"))
INDELS = int(os.environ.get("INDELS", "75"))
BANDS = [int(b) for b in os.environ.get("BANDS", "5 10 20 40").split()]
PON_SOMATIC = int(os.environ.get("PON_SOMATIC", "20"))
BASES = "ACGT"
SPACING, END_MARGIN = 500, 1000

contigs, order = {}, []
with open(os.path.join(out, "ref.fa")) as f:
    name = None
    for line in f:
        line = line.strip()
        if line.startswith(">"):
            name = line[1:].split()[0]
            order.append(name)
            contigs[name] = []
        else:
            contigs[name].append(line.upper())
contigs = {k: "".join(v) for k, v in contigs.items()}

germline = []  # (contig, pos0, ref, alts, gt)
for line in open(os.path.join(out, "truth.vcf")):
    if line.startswith("#"):
        continue
    c = line.rstrip("\n").split("\t")
    germline.append((c[0], int(c[1]) - 1, c[3], c[4].split(","), c[9]))

taken = {k: bytearray(len(v) + 2) for k, v in contigs.items()}
for c, p, ref, alts, gt in germline:
    for i in range(max(0, p - 1), min(len(contigs[c]), p + len(ref) + 1)):
        taken[c][i] = 1
somatic_near = {k: [] for k in contigs}  # somatic starts, to keep SPACING


def spaced(c, p):
    return all(abs(p - q) >= SPACING for q in somatic_near[c])


def free(c, a, b):
    seq = contigs[c]
    return (a >= END_MARGIN and b <= len(seq) - END_MARGIN and not any(taken[c][a - 1:b + 1])
            and "N" not in seq[a - 1:b + 1])


def rand_seq(n):
    return "".join(rng.choice(BASES) for _ in range(n))


def tandem_at(seq, pos):
    best = None
    for u in (1, 2, 3):
        unit = seq[pos:pos + u]
        if len(unit) < u:
            continue
        k = 1
        while seq[pos + k * u:pos + (k + 1) * u] == unit:
            k += 1
        if k * u >= 5 and (best is None or k * u > best[2] * len(best[0])):
            best = (unit, pos, k)
    return best


het_sites = [(c, p) for c, p, ref, alts, gt in germline if gt in ("0|1", "1|0")]

# Sites drawn at random, each keeping SPACING from the others, jam at about
# three quarters of the tightest packing; past that the draws below would never
# end (the defaults on a 1 Mb reference), so too many sites fail at once.
room = sum(max(0, len(s) - 2 * END_MARGIN) for s in contigs.values())
wanted = len(BANDS) * (SNVS + INDELS)
if wanted > 0.7 * room / SPACING:
    sys.exit("make_somatic_truth: %d somatic sites %d bases apart do not fit in %d bases; "
             "lower SNVS or INDELS (now %d and %d per band) or raise MB" % (wanted, SPACING, room, SNVS, INDELS))


def pick_position(near_het):
    while True:
        if near_het and het_sites:
            c, g = rng.choice(het_sites)
            p = g + rng.choice([-1, 1]) * rng.randint(3, 30)
        else:
            c = rng.choice(order)
            p = rng.randint(END_MARGIN, len(contigs[c]) - END_MARGIN)
        if spaced(c, p):
            return c, p


def make_snv(near_het):
    while True:
        c, p = pick_position(near_het)
        seq = contigs[c]
        if seq[p] in BASES and free(c, p, p + 1):
            return c, p, seq[p], rng.choice([b for b in BASES if b != seq[p]])


def make_indel(near_het, in_repeat):
    while True:
        c, p = pick_position(near_het)
        seq = contigs[c]
        if in_repeat:
            t = None
            for q in range(p, p + 200):
                t = tandem_at(seq, q)
                if t:
                    break
            if not t:
                continue
            unit, start, k = t
            change = rng.choice([-2, -1, -1, 1, 1, 2, 3])
            if change < 0 and -change >= k:
                change = 1
            if abs(change) * len(unit) > 20:
                change = 1
            a = start - 1
            if not spaced(c, a) or not free(c, a, start + k * len(unit)):
                continue
            if change < 0:
                ref, alt = seq[a:a + 1 - change * len(unit)], seq[a]
            else:
                ref, alt = seq[a], seq[a] + unit * change
            return c, a, ref, alt
        L = rng.randint(1, 3) if rng.random() < 0.6 else rng.randint(4, 20)
        if rng.random() < 0.5:
            ref, alt = seq[p:p + L + 1], seq[p]
        else:
            ref, alt = seq[p], seq[p] + rand_seq(L)
        # Shifted left as far as it goes, so that the truth is normalised.
        q = p
        while q > 1 and ref[-1] == alt[-1]:
            q -= 1
            ref, alt = seq[q] + ref[:-1], seq[q] + alt[:-1]
        if ref[-1] == alt[-1] or not spaced(c, q) or not free(c, q, q + len(ref)):
            continue
        return c, q, ref, alt


somatic = []  # (contig, pos0, ref, alt, band, kind)
for band in BANDS:
    for i in range(SNVS):
        c, p, ref, alt = make_snv(i % 10 == 0)
        somatic.append((c, p, ref, alt, band))
        somatic_near[c].append(p)
        for j in range(p - 1, p + 2):
            taken[c][j] = 1
    for i in range(INDELS):
        c, p, ref, alt = make_indel(i % 10 == 0, i % 3 == 0)
        somatic.append((c, p, ref, alt, band))
        somatic_near[c].append(p)
        for j in range(p - 1, p + len(ref) + 1):
            taken[c][j] = 1
somatic.sort(key=lambda r: (order.index(r[0]), r[1]))
germline.sort(key=lambda r: (order.index(r[0]), r[1]))


def header(f, extra=(), samples=()):
    f.write("##fileformat=VCFv4.2\n##source=make_somatic_truth.py\n")
    for n in order:
        f.write(f"##contig=<ID={n},length={len(contigs[n])}>\n")
    for line in extra:
        f.write(line + "\n")
    cols = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"
    if samples:
        cols += "\tFORMAT\t" + "\t".join(samples)
    f.write(cols + "\n")


GT_LINE = '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">'
with open(os.path.join(out, "somatic.vcf"), "w") as f:
    header(f, ['##INFO=<ID=BAND,Number=1,Type=Integer,Description="Planted VAF band in percent">',
               '##INFO=<ID=VAF,Number=1,Type=Float,Description="Planted variant allele fraction">',
               GT_LINE], ["TUMOR"])
    for i, (c, p, ref, alt, band) in enumerate(somatic):
        f.write(f"{c}\t{p + 1}\ts{i}\t{ref}\t{alt}\t.\tPASS\tBAND={band};VAF={band / 100:.2f}\tGT\t0/1\n")

with open(os.path.join(out, "germline.vcf"), "w") as f:
    header(f, [GT_LINE], ["NORMAL"])
    for c, p, ref, alts, gt in germline:
        f.write(f"{c}\t{p + 1}\t.\t{ref}\t{','.join(alts)}\t.\tPASS\t.\tGT\t{gt}\n")

# Clone genomes: clone k carries the bands from the k-th of 5, 10, 20, 40 up,
# so that every band keeps its VAF whichever bands are planted.
clone_bands = [set(b for b in BANDS if b >= lo) for lo in (5, 10, 20, 40)] + [set()]
phase = [rng.choice(["0|1", "1|0"]) for _ in somatic]
for k, bands in enumerate(clone_bands, 1):
    rows = [(c, p, ref, alts, gt) for c, p, ref, alts, gt in germline]
    rows += [(c, p, ref, [alt], phase[i]) for i, (c, p, ref, alt, band) in enumerate(somatic)
             if band in bands]
    rows.sort(key=lambda r: (order.index(r[0]), r[1]))
    with open(os.path.join(out, f"clone{k}.vcf"), "w") as f:
        header(f, [GT_LINE], ["sim"])
        for c, p, ref, alts, gt in rows:
            f.write(f"{c}\t{p + 1}\t.\t{ref}\t{','.join(alts)}\t.\tPASS\t.\tGT\t{gt}\n")

# Germline resource with decoys at positions without a truth variant.
truth_pos = {(c, p) for c, p, *_ in germline} | {(c, p) for c, p, *_ in somatic}
af_rows = [(c, p, ref, alts, ",".join(["0.2"] * len(alts))) for c, p, ref, alts, gt in germline]
for _ in range(max(10, len(germline) // 10)):
    c = rng.choice(order)
    p = rng.randint(END_MARGIN, len(contigs[c]) - END_MARGIN)
    b = contigs[c][p]
    if (c, p) in truth_pos or b not in BASES or taken[c][p]:
        continue
    af_rows.append((c, p, b, [rng.choice([x for x in BASES if x != b])], "%.3f" % rng.uniform(0.001, 0.5)))
af_rows.sort(key=lambda r: (order.index(r[0]), r[1]))
with open(os.path.join(out, "af.vcf"), "w") as f:
    header(f, ['##INFO=<ID=AF,Number=A,Type=Float,Description="Population allele frequency">'])
    for c, p, ref, alts, af in af_rows:
        f.write(f"{c}\t{p + 1}\t.\t{ref}\t{','.join(alts)}\t.\tPASS\tAF={af}\n")

all_truth = [(c, p) for c, p, *_ in germline] + [(c, p) for c, p, *_ in somatic]


def isolated(c, p):
    return all(not (cc == c and q != p and abs(q - p) < 300) for cc, q in all_truth)


somatic_idx = list(range(len(somatic)))
rng.shuffle(somatic_idx)
pon_som = [i for i in somatic_idx if isolated(somatic[i][0], somatic[i][1])][:PON_SOMATIC]
rest = [i for i in somatic_idx if i not in pon_som]
db_som = rest[:20]
cosmic_som = sorted(db_som[:10] + pon_som[:3] + rest[20:25])
germ_idx = list(range(len(germline)))
rng.shuffle(germ_idx)
pon_germ = sorted(germ_idx[:20])

pon_rows = [(somatic[i][0], somatic[i][1], somatic[i][2], [somatic[i][3]]) for i in pon_som]
pon_rows += [germline[i][:4] for i in pon_germ]
pon_rows.sort(key=lambda r: (order.index(r[0]), r[1]))
with open(os.path.join(out, "pon.vcf"), "w") as f:
    header(f, ['##INFO=<ID=AC,Number=A,Type=Integer,Description="Allele count in the panel">'])
    for c, p, ref, alts in pon_rows:
        ac = ",".join(str(rng.randint(1, 4)) for _ in alts)
        f.write(f"{c}\t{p + 1}\t.\t{ref}\t{','.join(alts)}\t.\tPASS\tAC={ac}\n")

db_rows = [(c, p, f"rs{100000 + i}", ref, alts) for i, (c, p, ref, alts, gt) in enumerate(germline)]
db_rows += [(somatic[i][0], somatic[i][1], f"rs{900000 + i}", somatic[i][2], [somatic[i][3]]) for i in db_som]
db_rows.sort(key=lambda r: (order.index(r[0]), r[1]))
with open(os.path.join(out, "dbsnp.vcf"), "w") as f:
    header(f)
    for c, p, ident, ref, alts in db_rows:
        f.write(f"{c}\t{p + 1}\t{ident}\t{ref}\t{','.join(alts)}\t.\t.\t.\n")

with open(os.path.join(out, "cosmic.vcf"), "w") as f:
    header(f)
    for i in cosmic_som:
        c, p, ref, alt, band = somatic[i]
        f.write(f"{c}\t{p + 1}\tCOSM{i}\t{ref}\t{alt}\t.\t.\t.\n")
