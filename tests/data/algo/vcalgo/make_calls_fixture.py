#!/usr/bin/env python3
"""Writes the variant-calling fixture into the directory given as argument:
ref.fa (+ .fai), S1.bam, S2.bam, S3.bam (+ .bai; one sample each, read groups
named after the sample) and dbsnp.vcf.gz (+ .tbi). Reads are simulated around
planted SNPs (het, hom, and sites with two ALT bases across samples), with
sequencing errors, low qualities, a few duplicates and short-insert pairs on
opposite strands. Deterministic: same output for the same script."""
import os
import random
import subprocess
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(1717)
contigs = [("c1", 2400), ("c2", 900)]
ref = {name: "".join(rng.choice("ACGT") for _ in range(n)) for name, n in contigs}
# Sites: contig -> pos -> per sample (allele1, allele2)
samples = ["S1", "S2", "S3"]
sites = {name: {} for name, _ in contigs}
for name, n in contigs:
    for pos in sorted(rng.sample(range(30, n - 30), n // 120)):
        r = ref[name][pos]
        others = [b for b in "ACGT" if b != r]
        a1, a2 = rng.sample(others, 2)
        gts = []
        for _ in samples:
            k = rng.random()
            if k < 0.35:
                gts.append((r, r))
            elif k < 0.7:
                gts.append((r, a1))
            elif k < 0.85:
                gts.append((a1, a1))
            else:
                gts.append((r, a2) if rng.random() < 0.5 else (a1, a2))
        sites[name][pos] = gts

def haplotype(name, si, h):
    seq = list(ref[name])
    for pos, gts in sites[name].items():
        seq[pos] = gts[si][h]
    return "".join(seq)

def qual_text(n):
    return "".join(chr(33 + (rng.randint(2, 12) if rng.random() < 0.05 else rng.randint(20, 40))) for _ in range(n))

def mutate(seq, quals):
    s = list(seq)
    for i in range(len(s)):
        if rng.random() < 0.01 or (ord(quals[i]) - 33 < 13 and rng.random() < 0.3):
            s[i] = rng.choice("ACGT")
    return "".join(s)

readlen = 50
header = "@HD\tVN:1.6\tSO:coordinate\n" + "".join(f"@SQ\tSN:{n}\tLN:{l}\n" for n, l in contigs)
for si, sm in enumerate(samples):
    recs = []
    idx = 0
    for ci, (name, n) in enumerate(contigs):
        haps = [haplotype(name, si, 0), haplotype(name, si, 1)]
        depth = 9 + 2 * si
        for _ in range(n * depth // readlen):
            pos = rng.randrange(0, n - readlen)
            h = rng.randrange(2)
            q = qual_text(readlen)
            seq = mutate(haps[h][pos:pos + readlen], q)
            flag = 16 if rng.random() < 0.5 else 0
            mapq = 0 if rng.random() < 0.03 else 60
            idx += 1
            if rng.random() < 0.02:
                flag |= 1024
            recs.append((ci, pos, f"r{sm}_{idx}\t{flag}\t{name}\t{pos + 1}\t{mapq}\t{readlen}M\t*\t0\t0\t{seq}\t{q}\tRG:Z:{sm}"))
        # Short-insert pairs on opposite strands: their overhangs read into the adaptor.
        for _ in range(6):
            pos = rng.randrange(40, n - 120)
            isize = rng.randrange(30, 90)
            h = rng.randrange(2)
            idx += 1
            mstart = pos + isize - readlen
            q1, q2 = qual_text(readlen), qual_text(readlen)
            s1 = mutate(haps[h][pos:pos + readlen], q1)
            s2 = mutate(haps[h][mstart:mstart + readlen], q2)
            recs.append((ci, pos, f"p{sm}_{idx}\t99\t{name}\t{pos + 1}\t60\t{readlen}M\t=\t{mstart + 1}\t{isize}\t{s1}\t{q1}\tRG:Z:{sm}"))
            recs.append((ci, mstart, f"p{sm}_{idx}\t147\t{name}\t{mstart + 1}\t60\t{readlen}M\t=\t{pos + 1}\t{-isize}\t{s2}\t{q2}\tRG:Z:{sm}"))
    recs.sort(key=lambda r: (r[0], r[1]))
    sam = os.path.join(out, f"{sm}.sam")
    with open(sam, "w") as f:
        f.write(header + f"@RG\tID:{sm}\tSM:{sm}\n")
        for r in recs:
            f.write(r[2] + "\n")
    bam = os.path.join(out, f"{sm}.bam")
    subprocess.run(["samtools", "view", "--no-PG", "-b", "-o", bam, sam], check=True)
    subprocess.run(["samtools", "index", bam], check=True)
    os.remove(sam)

with open(os.path.join(out, "ref.fa"), "w") as f:
    for name, _ in contigs:
        f.write(f">{name}\n")
        for i in range(0, len(ref[name]), 60):
            f.write(ref[name][i:i + 60] + "\n")
subprocess.run(["samtools", "faidx", os.path.join(out, "ref.fa")], check=True)

# dbSNP: every planted site, with the first ALT only, so that sites whose
# call is the other ALT stay unmatched.
with open(os.path.join(out, "dbsnp.vcf"), "w") as f:
    f.write("##fileformat=VCFv4.2\n" + "".join(f"##contig=<ID={n},length={l}>\n" for n, l in contigs))
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    k = 0
    for name, _ in contigs:
        for pos, gts in sorted(sites[name].items()):
            alts = sorted({a for g in gts for a in g if a != ref[name][pos]})
            if not alts:
                continue
            k += 1
            f.write(f"{name}\t{pos + 1}\trs{k}\t{ref[name][pos]}\t{alts[0]}\t.\t.\t.\n")
subprocess.run(["bgzip", "-f", os.path.join(out, "dbsnp.vcf")], check=True)
subprocess.run(["tabix", "-p", "vcf", os.path.join(out, "dbsnp.vcf.gz")], check=True)
