#!/usr/bin/env python3
"""Writes a repeat-rich reference and a diploid truth set for the caller benchmarks.

    make_hard_truth.py OUT_DIR MB SEED

OUT_DIR/ref.fa: contigs of up to 2 Mb (MB Mb in all) of random bases with
  homopolymers (5 to 25 bases) every ~400 bases, di- and trinucleotide tandem
  repeats (5 to 30 units) every ~700 bases, a family of interspersed repeats
  (a 300-base element copied with 8-15 % divergence) every ~6 kb, and diverged
  segmental copies (1 to 5 kb copied with 2-5 % divergence) a few per Mb.
OUT_DIR/truth.vcf: one sample "sim" with phased genotypes (het 0|1 and 1|0,
  hom 1|1, and a few two-ALT 1|2 sites): SNPs about 1 per kb, indels of 1 to
  50 bases about 1 per 4 kb (most short, a tail up to 50), whole-unit
  expansions and contractions of the tandem repeats and homopolymers, and a
  third of all variants in clusters of 2 to 4 variants a few bases apart.
  Variants never overlap or touch (a base of reference between any two), so
  each has one left-aligned representation that mason_simulator can apply.
Deterministic for a seed.
"""
import os
import random
import sys

out, mb, seed = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
os.makedirs(out, exist_ok=True)
BASES = "ACGT"


def rand_seq(n):
    return "".join(rng.choice(BASES) for _ in range(n))


def mutate(seq, rate):
    s = list(seq)
    for i in range(len(s)):
        if rng.random() < rate:
            r = rng.random()
            if r < 0.8:
                s[i] = rng.choice([b for b in BASES if b != s[i]])
            elif r < 0.9:
                s[i] = ""
            else:
                s[i] = s[i] + rng.choice(BASES)
    return "".join(s)


element = rand_seq(300)  # the interspersed repeat family


def make_contig(n):
    parts, size = [], 0
    copies = []  # (start, length) of stretches to copy as segmental duplications
    while size < n:
        r = rng.random()
        if r < 0.30:
            piece = rng.choice(BASES) * rng.randint(5, 25)
        elif r < 0.50:
            unit = rand_seq(rng.choice([2, 2, 3]))
            while len(set(unit)) == 1:
                unit = rand_seq(len(unit))
            piece = unit * rng.randint(5, 30)
        elif r < 0.55:
            piece = mutate(element, rng.uniform(0.08, 0.15))
        elif r < 0.552 and size > 20000:
            length = rng.randint(1000, 5000)
            start = rng.randint(0, size - length - 1)
            piece = mutate("".join(parts)[start:start + length], rng.uniform(0.02, 0.05))
        else:
            piece = rand_seq(rng.randint(150, 600))
        parts.append(piece)
        size += len(piece)
    return "".join(parts)[:n]


total = int(mb * 1e6)
contigs = []
left, k = total, 0
while left > 0:
    k += 1
    size = min(left, 2000000)
    left -= size
    contigs.append((f"h{k}", make_contig(size)))

with open(os.path.join(out, "ref.fa"), "w") as f:
    for name, seq in contigs:
        f.write(f">{name}\n")
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")


def tandem_at(seq, pos):
    """(unit, start, copies) of a tandem repeat of a 1-3 base unit starting at pos."""
    best = None
    for u in (1, 2, 3):
        unit = seq[pos:pos + u]
        if len(unit) < u or "N" in unit:
            continue
        c = 1
        while seq[pos + c * u:pos + (c + 1) * u] == unit:
            c += 1
        if c * u >= 5 and (best is None or c * u > best[2] * len(best[0])):
            best = (unit, pos, c)
    return best


def indel_length():
    r = rng.random()
    if r < 0.55:
        return rng.randint(1, 3)
    if r < 0.85:
        return rng.randint(4, 12)
    return rng.randint(13, 50)


records = []
for name, seq in contigs:
    n = len(seq)
    taken = bytearray(n + 2)  # reference bases claimed by a variant or its margin

    def free(a, b):
        return a >= 1 and b < n - 1 and not any(taken[a - 1:b + 1])

    def claim(a, b):
        for i in range(a - 1, b + 1):
            taken[i] = 1

    def add(pos, ref, alts, gt):
        records.append((name, pos, ref, alts, gt))
        claim(pos, pos + len(ref))

    def genotype():
        r = rng.random()
        if r < 0.32:
            return "0|1"
        if r < 0.64:
            return "1|0"
        if r < 0.97:
            return "1|1"
        return "1|2"

    def snp(pos, gt):
        if not free(pos, pos + 1) or seq[pos] not in BASES:
            return False
        others = [b for b in BASES if b != seq[pos]]
        rng.shuffle(others)
        add(pos, seq[pos], others[:2] if gt == "1|2" else others[:1], gt)
        return True

    def indel(pos, gt):
        # Anchored at pos; a deletion of L bases or an insertion of L bases,
        # both shifted left as far as they go so that the truth is normalised.
        L = indel_length()
        if rng.random() < 0.5:
            if not free(pos, pos + L + 1):
                return False
            ref, alt = seq[pos:pos + L + 1], seq[pos]
        else:
            if not free(pos, pos + 1):
                return False
            ref, alt = seq[pos], seq[pos] + rand_seq(L)
        if "N" in ref or (alt[-1] == ref[-1] and len(alt) > 1 and len(ref) > 1):
            return False
        p, r_, a_ = pos, ref, alt
        while p > 1 and r_[-1] == a_[-1] and seq[p - 1] in BASES:
            p -= 1
            r_ = seq[p] + r_[:-1]
            a_ = seq[p] + a_[:-1]
        if not free(p, p + len(r_)):
            return False
        if gt == "1|2":
            gt = "0|1"
        add(p, r_, [a_], gt)
        return True

    def repeat_change(pos, gt):
        t = tandem_at(seq, pos)
        if t is None:
            return False
        unit, start, c = t
        span = len(unit) * c
        change = rng.choice([-2, -1, -1, 1, 1, 2, 3])
        if change < 0 and -change >= c:
            change = 1
        anchor = start - 1
        if anchor < 1 or not free(anchor, start + span):
            return False
        if change < 0:
            ref, alt = seq[anchor:anchor + 1 - change * len(unit)], seq[anchor]
        else:
            ref, alt = seq[anchor], seq[anchor] + unit * change
        if gt == "1|2":
            gt = "1|1"
        add(anchor, ref, [alt], gt)
        return True

    pos = rng.randint(200, 1200)
    while pos < n - 500:
        gt = genotype()
        kind = rng.random()
        if rng.random() < 0.2:
            # A cluster of 2 to 4 variants a few bases apart.
            p = pos
            for _ in range(rng.randint(2, 4)):
                (snp if rng.random() < 0.65 else indel)(p, genotype())
                p += rng.randint(2, 8)
        elif kind < 0.72:
            snp(pos, gt)
        elif kind < 0.88:
            indel(pos, gt)
        else:
            # The next tandem repeat or homopolymer expands or contracts.
            for q in range(pos, min(pos + 400, n - 200)):
                if tandem_at(seq, q) and repeat_change(q, gt):
                    break
        pos += rng.randint(300, 1700)

records.sort(key=lambda r: (r[0], r[1]))
with open(os.path.join(out, "truth.vcf"), "w") as f:
    f.write("##fileformat=VCFv4.1\n##source=make_hard_truth.py\n")
    for name, seq in contigs:
        f.write(f"##contig=<ID={name},length={len(seq)}>\n")
    f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsim\n")
    for i, (name, p, ref, alts, gt) in enumerate(records):
        f.write(f"{name}\t{p + 1}\tv{i}\t{ref}\t{','.join(alts)}\t.\tPASS\t.\tGT\t{gt}\n")
