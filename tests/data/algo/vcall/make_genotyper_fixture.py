#!/usr/bin/env python3
"""Writes the Genotyper fixture into the directory given as argument
(reads of 100 bases, or of N with "--read-length N" after it).

ref.fa (+ .fai) with two contigs:
  g1 (6000 bases): a diploid sample S1 with planted SNPs (het and hom) and
     indels (het and hom, 1 to 6 bases), read as 2x100 pairs at about 40x,
     with sequencing errors, low base and mapping qualities, duplicates,
     overlapping mates and a few short fragments whose reads run into the
     adaptor; an N run at 0-based [4000, 4040) and the IUPAC code R at 4500
     (with reads that differ from both of its bases there).
  g2 (2000 bases): single reads placed by hand for the indel-discovery rules
     and the deletion share of the SNP step (see CASES below).
truth.vcf: the planted variants of g1 (REF/ALT as planted, left-aligned).
S1.bam, S2.bam (+ .bai): sample S1 (all reads); S2, every third pair of g1
     again under read group S2.
dbsnp.vcf.gz (+ .tbi): the planted variants of g1 with identifiers rs1, rs2, ...
given.vcf.gz (+ .tbi): given alleles for --given (see GIVEN below).
Alignments are written from the simulation itself, so no aligner is needed;
planted indels sit where they cannot be shifted, so their CIGARs are the
left-aligned ones. Deterministic: same output for the same script.
"""
import os
import random
import subprocess
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(20240519)
L = 100  # read length
if len(sys.argv) == 4 and sys.argv[2] == "--read-length":
    L = int(sys.argv[3])
elif len(sys.argv) != 2:
    sys.exit("usage: make_genotyper_fixture.py DIR [--read-length N]")


def random_seq(n):
    return "".join(rng.choice("ACGT") for _ in range(n))


g1 = list(random_seq(6000))
for i in range(4000, 4040):
    g1[i] = "N"
g1[4500] = "R"
g1 = "".join(g1)
g2 = random_seq(2000)

# --- planted variants of g1: (pos, ref, alt, genotype) -----------------------
variants = []
used = set()


def free(pos, span):
    # Reads over the N run and the IUPAC base are not simulated: keep the
    # variants where the coverage is whole.
    return all(p not in used for p in range(pos - 12, pos + span + 12)) and \
        all(c in "ACGT" for c in g1[pos - 300:pos + span + 300])


while len(variants) < 45:
    pos = rng.randrange(150, 5850)
    kind = rng.random()
    gt = rng.choice([(0, 1), (1, 0), (0, 1), (1, 0), (1, 1)])
    if kind < 0.6:
        if not free(pos, 1):
            continue
        alt = rng.choice([b for b in "ACGT" if b != g1[pos]])
        variants.append((pos, g1[pos], alt, gt))
        used.update(range(pos, pos + 1))
    elif kind < 0.8:  # deletion of D bases after the anchor pos
        d = rng.randint(1, 6)
        if not free(pos, d + 1) or g1[pos] == g1[pos + d]:
            continue  # a deletion that could shift left is not planted
        variants.append((pos, g1[pos:pos + d + 1], g1[pos], gt))
        used.update(range(pos, pos + d + 1))
    else:  # insertion of I bases after the anchor pos
        i = rng.randint(1, 6)
        ins = random_seq(i)
        if not free(pos, 1) or ins[-1] == g1[pos] or ins[0] == g1[pos + 1]:
            continue
        variants.append((pos, g1[pos], g1[pos] + ins, gt))
        used.update(range(pos, pos + 1))
variants.sort()


def haplotype(h):
    """The haplotype's bases and, per base, its reference position (-1 inside
    an insertion)."""
    seq, refpos = [], []
    by_pos = {v[0]: v for v in variants if v[3][h] == 1}
    i = 0
    while i < len(g1):
        v = by_pos.get(i)
        if v is None:
            seq.append(g1[i])
            refpos.append(i)
            i += 1
            continue
        pos, ref, alt = v[0], v[1], v[2]
        seq.append(alt[0])
        refpos.append(pos)
        for b in alt[1:]:
            seq.append(b)
            refpos.append(-1)
        i = pos + len(ref)
    return "".join(seq), refpos


def cigar_of(refpos):
    """Start and CIGAR of a read over these haplotype bases; an insertion at
    either end becomes a soft clip, as an aligner writes it."""
    ops = []
    last = None
    for r in refpos:
        if r < 0:
            op = "I"
        else:
            if last is not None and r > last + 1:
                ops.append(["D", r - last - 1])
            op = "M"
            last = r
        if ops and ops[-1][0] == op:
            ops[-1][1] += 1
        else:
            ops.append([op, 1])
    for end in (0, -1):
        if ops[end][0] == "I":
            ops[end][0] = "S"
    start = next(r for r in refpos if r >= 0)
    return start, "".join(f"{n}{op}" for op, n in ops)


def quals(n):
    return [rng.randint(2, 12) if rng.random() < 0.05 else rng.randint(14, 40) for _ in range(n)]


def sequenced(seq, q):
    s = list(seq)
    for i in range(len(s)):
        if rng.random() < 0.005 or (q[i] < 13 and rng.random() < 0.3):
            s[i] = rng.choice("ACGT")
    return "".join(s)


def qtext(q):
    return "".join(chr(33 + x) for x in q)


records = {"S1": [], "S2": []}
haps = [haplotype(0), haplotype(1)]
pair = 0
for _ in range(6000 * 40 // (2 * L)):
    h = rng.randrange(2)
    hseq, hpos = haps[h]
    short = rng.random() < 0.04
    frag = rng.randint(70, 95) if short else rng.randint(150, 400)
    f = rng.randrange(0, len(hseq) - max(frag, L) - 1)
    if short:
        # The reads run on into the adaptor beyond the fragment; an aligner
        # places those bases as mismatches next to it.
        pos1, cig = cigar_of(hpos[f:f + frag])
        if cig != f"{frag}M" or pos1 < L - frag:
            continue
        pos2 = pos1 + frag - L
        cig1 = cig2 = f"{L}M"
        s1 = hseq[f:f + frag] + random_seq(L - frag)
        s2 = random_seq(L - frag) + hseq[f:f + frag]
        tlen = frag
    else:
        pos1, cig1 = cigar_of(hpos[f:f + L])
        pos2, cig2 = cigar_of(hpos[f + frag - L:f + frag])
        s1, s2 = hseq[f:f + L], hseq[f + frag - L:f + frag]
        end2 = max(r for r in hpos[f + frag - L:f + frag] if r >= 0) + 1
        tlen = end2 - pos1
    if any(c not in "ACGT" for c in s1 + s2):
        continue
    pair += 1
    q1, q2 = quals(L), quals(L)
    s1, s2 = sequenced(s1, q1), sequenced(s2, q2)
    mapq = 0 if rng.random() < 0.03 else 60
    dup = 1024 if rng.random() < 0.02 else 0
    name = f"p{pair}"
    r1 = (pos1, f"{name}\t{99 | dup}\tg1\t{pos1 + 1}\t{mapq}\t{cig1}\t=\t{pos2 + 1}\t{tlen}\t{s1}\t{qtext(q1)}")
    r2 = (pos2, f"{name}\t{147 | dup}\tg1\t{pos2 + 1}\t{mapq}\t{cig2}\t=\t{pos1 + 1}\t{-tlen}\t{s2}\t{qtext(q2)}")
    records["S1"] += [r1, r2]
    if pair % 3 == 0:
        records["S2"] += [r1, r2]

# Reads at the IUPAC base R (A or G) of g1 that read C there: the reference
# base has no genotype, so no SNP may be called (and nothing may fail).
for k in range(12):
    start = 4500 - 10 - 5 * k
    seq = list(g1[start:start + L])
    seq[4500 - start] = "C"
    seq = "".join(b if b in "ACGT" else "A" for b in seq)
    records["S1"].append((start, f"iupac{k}\t0\tg1\t{start + 1}\t60\t{L}M\t*\t0\t0\t{seq}\t{'I' * L}"))

# --- g2: reads placed by hand -------------------------------------------------
# Each case: anchor a, number of covering reads, and how many of them carry
# which event right after a ("D2" a 2-base deletion, "I:ACG" an insertion,
# "Ipart:AC" a read ending inside an insertion with these bases, "D2I3" a
# deletion followed directly by an insertion).
CASES = [
    (300, 10, [("D2", 6)]),                    # 6 >= 0.25 x 10: a site
    (500, 24, [("D2", 5)]),                    # 5 < 0.25 x 24: no candidate
    (700, 8, [("D1", 4)]),                     # count 4 is not above 4
    (900, 10, [("I:ANT", 8)]),                 # an insertion holding N
    (50, 10, [("D2", 8)]),                     # anchors below 80
    (1100, 10, [("I:ACG", 3), ("Ipart:AC", 2)]),  # reads ending inside ACG count for it
    (1300, 10, [("D2I3", 6)]),                 # the insertion after a deletion makes no candidate
    (1500, 24, [("D1", 10), ("I:TTA", 10)]),   # two candidates at one anchor
]
g2_reads = []
nread = 0


def g2_read(start, cigar, seq, tag):
    global nread
    nread += 1
    g2_reads.append((start, f"{tag}{nread}\t0\tg2\t{start + 1}\t60\t{cigar}\t*\t0\t0\t{seq}\t{'?' * len(seq)}"))


for a, cover, events in CASES:
    kinds = [k for k, n in events for _ in range(n)]
    kinds += ["ref"] * (cover - len(kinds))
    for j, kind in enumerate(kinds):
        left = 20 + 3 * j  # bases before the event
        start = a + 1 - left
        if kind == "ref":
            g2_read(start, f"{L}M", g2[start:start + L], "ref")
        elif kind.startswith("D") and "I" not in kind:
            d = int(kind[1:])
            g2_read(start, f"{left}M{d}D{L - left}M", g2[start:a + 1] + g2[a + 1 + d:a + 1 + d + L - left], "del")
        elif kind.startswith("I:"):
            ins = kind[2:]
            rest = L - left - len(ins)
            g2_read(start, f"{left}M{len(ins)}I{rest}M", g2[start:a + 1] + ins + g2[a + 1:a + 1 + rest], "ins")
        elif kind.startswith("Ipart:"):
            # A short read, so that it comes after the reads of the whole
            # insertion (which then is a candidate already).
            part = kind[6:]
            start = a - 10
            g2_read(start, f"11M{len(part)}I", g2[start:a + 1] + part, "part")
        else:  # D2I3: two reference bases deleted, then three inserted
            rest = L - left - 3
            g2_read(start, f"{left}M2D3I{rest}M", g2[start:a + 1] + "GTC" + g2[a + 3:a + 3 + rest], "delins")

# The deletion share of the SNP step: a het SNP at 1700 with 19 aligned reads
# and 1 deleting read (1 <= 0.05 x 20: genotyped), and one at 1800 with 18
# aligned and 1 deleting (not genotyped).
for snp, aligned in ((1700, 19), (1800, 18)):
    for j in range(aligned):
        start = snp - 30 - 2 * j
        seq = g2[start:start + L]
        if j % 2 == 0:
            seq = seq[:snp - start] + ("A" if g2[snp] != "A" else "C") + seq[snp - start + 1:]
        g2_read(start, f"{L}M", seq, "snp")
    start = snp - 40
    g2_read(start, "40M1D60M", g2[start:snp] + g2[snp + 1:snp + 61], "gap")

records["S1"] += g2_reads

# --- files --------------------------------------------------------------------
with open(os.path.join(out, "ref.fa"), "w") as f:
    for name, seq in (("g1", g1), ("g2", g2)):
        f.write(f">{name}\n")
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")
subprocess.run(["samtools", "faidx", os.path.join(out, "ref.fa")], check=True)

header = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:g1\tLN:6000\n@SQ\tSN:g2\tLN:2000\n"
contig_order = {"g1": 0, "g2": 1}
for sm, recs in records.items():
    recs.sort(key=lambda r: (contig_order[r[1].split("\t")[2]], r[0]))
    sam = os.path.join(out, f"{sm}.sam")
    with open(sam, "w") as f:
        f.write(header + f"@RG\tID:{sm}\tSM:{sm}\n")
        for _, text in recs:
            f.write(text + f"\tRG:Z:{sm}\n")
    bam = os.path.join(out, f"{sm}.bam")
    subprocess.run(["samtools", "view", "--no-PG", "-b", "-o", bam, sam], check=True)
    subprocess.run(["samtools", "index", bam], check=True)
    os.remove(sam)

with open(os.path.join(out, "truth.vcf"), "w") as f:
    f.write("##fileformat=VCFv4.2\n##contig=<ID=g1,length=6000>\n")
    f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n")
    for pos, ref, alt, gt in variants:
        f.write(f"g1\t{pos + 1}\t.\t{ref}\t{alt}\t.\tPASS\t.\tGT\t{gt[0]}|{gt[1]}\n")

# dbSNP: every planted variant of g1 as rs<k>.
with open(os.path.join(out, "dbsnp.vcf"), "w") as f:
    f.write("##fileformat=VCFv4.2\n##contig=<ID=g1,length=6000>\n")
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    for k, (pos, ref, alt, _) in enumerate(variants):
        f.write(f"g1\t{pos + 1}\trs{k + 1}\t{ref}\t{alt}\t.\t.\t.\n")
subprocess.run(["bgzip", "-f", os.path.join(out, "dbsnp.vcf")], check=True)
subprocess.run(["tabix", "-p", "vcf", os.path.join(out, "dbsnp.vcf.gz")], check=True)

# GIVEN: alleles for --given, one case per record (1-based POS in the file).
snps = [v for v in variants if len(v[1]) == len(v[2])]
dels = [v for v in variants if len(v[1]) > len(v[2])]
given = []
p0, r0, a0, _ = snps[0]
given.append((p0, r0, a0.lower(), "PASS"))             # lower-case ALT: upper-cased
p1, r1_, a1, _ = snps[1]
given.append((p1, r1_ + g1[p1 + 1:p1 + 3], a1 + g1[p1 + 1:p1 + 3], "."))  # REF=xCG ALT=yCG: the SNP at POS
given.append((p1, r1_, next(b for b in "ACGT" if b not in (r1_, a1)), "."))  # a second record there: ignored
p2, r2, a2, _ = snps[2]
given.append((p2, r2, a2, "LowQual"))                  # failing FILTER: ignored
given.append((p2 + 5, g1[p2 + 5], "N", "."))            # only an N ALT: no usable ALT
pd, rd, ad, _ = dels[0]
given.append((pd, rd, ad, "PASS"))                     # a given deletion
other = lambda b: "A" if b != "A" else "C"
quiet = [p for p in range(900, 3900, 97) if all(abs(p - v[0]) > 12 for v in variants)]
given.append((quiet[0], g1[quiet[0]], "A" if g1[quiet[0]] != "A" else "C", "."))  # a SNP without evidence
given.append((quiet[1], g1[quiet[1]], "*", "."))  # only "*": no usable ALT
# REF=xy ALT=xz starts before 1000 and is the SNP y>z at 1000, where windows
# and shards of the thread tests begin: it is decided in the window holding 1000.
edge = next(p for p in range(1000, 5000, 500) if all(abs(p - v[0]) > 12 for v in variants))
given.append((edge - 1, g1[edge - 1:edge + 1], g1[edge - 1] + other(g1[edge]), "."))
given.sort(key=lambda g: g[0])  # stable: of two records at one position the first stays first
given = [("g1",) + g for g in given]
# On g2 past its last read (1870): a SNP, an insertion, and a SNP and an
# indel at one position.
given += [("g2", 1910, g2[1910], other(g2[1910]), "."), ("g2", 1920, g2[1920], g2[1920] + "T", "."),
          ("g2", 1930, g2[1930], other(g2[1930]), "."), ("g2", 1930, g2[1930:1932], g2[1930], ".")]
with open(os.path.join(out, "given.vcf"), "w") as f:
    f.write("##fileformat=VCFv4.2\n##contig=<ID=g1,length=6000>\n##contig=<ID=g2,length=2000>\n")
    f.write('##FILTER=<ID=LowQual,Description="Low quality">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    for chrom, pos, ref, alt, flt in given:
        f.write(f"{chrom}\t{pos + 1}\t.\t{ref}\t{alt}\t.\t{flt}\t.\n")
subprocess.run(["bgzip", "-f", os.path.join(out, "given.vcf")], check=True)
subprocess.run(["tabix", "-p", "vcf", os.path.join(out, "given.vcf.gz")], check=True)
