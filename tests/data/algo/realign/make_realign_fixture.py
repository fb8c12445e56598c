#!/usr/bin/env python3
"""Makes the Realigner's test data in the folder given: a reference with two
contigs, a haplotype carrying planted insertions and deletions (some in
homopolymers and tandem repeats), 100-base read pairs simulated from it and
aligned with bwa mem, the planted indels as a known-sites VCF, and truth.tsv:
for every read, the planted indels its true alignment carries."""
import os
import random
import subprocess
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(59)
READ, FRAG, DEPTH = 100, 320, 30
contigs = {"chr1": 30000, "chr2": 12000}


def random_seq(n):
    s = []
    while len(s) < n:
        r = rng.random()
        if r < 0.03:  # homopolymer
            s.extend(rng.choice("ACGT") * rng.randint(5, 10))
        elif r < 0.05:  # tandem repeat
            unit = "".join(rng.choice("ACGT") for _ in range(rng.randint(2, 4)))
            s.extend(unit * rng.randint(3, 6))
        else:
            s.append(rng.choice("ACGT"))
    return "".join(s[:n])


def left_align(ref, pos, kind, length, ins):
    """pos: first deleted base, or the base the insertion goes before."""
    if kind == "D":
        while pos > 0 and ref[pos - 1] == ref[pos + length - 1]:
            pos -= 1
        return (pos, "D", length, "")
    while pos > 0 and ins[-1] == ref[pos - 1]:
        ins = ref[pos - 1] + ins[:-1]
        pos -= 1
    return (pos, "I", length, ins)


refs, indels = {}, {}
for name, n in contigs.items():
    ref = random_seq(n)
    refs[name] = ref
    events, p = [], 400
    while p < n - 400:
        p += rng.randint(150, 450)
        if p >= n - 400:
            break
        length = rng.choice([1, 1, 2, 3, 4, 6, 8, 12, 20, 30])
        if rng.random() < 0.5:
            events.append(left_align(ref, p, "D", length, ""))
        else:
            ins = "".join(rng.choice("ACGT") for _ in range(length))
            events.append(left_align(ref, p, "I", length, ins))
    indels[name] = events

with open(os.path.join(out, "ref.fa"), "w") as f:
    for name, ref in refs.items():
        f.write(">%s\n" % name)
        for i in range(0, len(ref), 60):
            f.write(ref[i:i + 60] + "\n")

# The haplotype and, per haplotype base, its reference position (-1 inserted).
reads1, reads2, truth = [], [], []
comp = str.maketrans("ACGT", "TGCA")
serial = 0
for name, ref in refs.items():
    hap, where = [], []
    at = 0
    for (pos, kind, length, ins) in indels[name]:
        hap.extend(ref[at:pos])
        where.extend(range(at, pos))
        if kind == "D":
            at = pos + length
        else:
            hap.extend(ins)
            where.extend([-1] * length)
            at = pos
    hap.extend(ref[at:])
    where.extend(range(at, len(ref)))
    hap = "".join(hap)
    pairs = len(hap) * DEPTH // (2 * READ)
    for _ in range(pairs):
        frag = max(2 * READ, int(rng.gauss(FRAG, 30)))
        start = rng.randint(0, len(hap) - frag)
        seq = list(hap[start:start + frag])
        for i in range(len(seq)):
            if rng.random() < 0.002:
                seq[i] = rng.choice("ACGT")
        seq = "".join(seq)
        serial += 1
        qname = "r%06d" % serial
        r1, r2 = seq[:READ], seq[-READ:].translate(comp)[::-1]
        reads1.append((qname, r1))
        reads2.append((qname, r2))
        for lo, hi in ((start, start + READ), (start + frag - READ, start + frag)):
            carried = []
            span = [w for w in where[lo:hi] if w >= 0]
            for (pos, kind, length, ins) in indels[name]:
                # Carried when aligned bases lie on both sides of the event.
                if kind == "D" and span[0] < pos and pos + length <= span[-1]:
                    carried.append("%s:%d:D%d" % (name, pos, length))
                if kind == "I" and span[0] < pos <= span[-1]:
                    carried.append("%s:%d:I%s" % (name, pos, ins))
            truth.append("%s\t%d\t%s" % (qname, 1 if lo == start else 2, ",".join(carried) or "."))
# Pairs from nowhere (both unmapped) and pairs with one random mate.
for k in range(60):
    serial += 1
    qname = "u%06d" % serial
    junk = "".join(rng.choice("ACGT") for _ in range(READ))
    other = "".join(rng.choice("ACGT") for _ in range(READ)) if k % 2 else refs["chr1"][1000 + k * 37:1100 + k * 37]
    reads1.append((qname, junk))
    reads2.append((qname, other))

for path, reads in (("r1.fq", reads1), ("r2.fq", reads2)):
    with open(os.path.join(out, path), "w") as f:
        for qname, seq in reads:
            f.write("@%s\n%s\n+\n%s\n" % (qname, seq, "I" * len(seq)))
with open(os.path.join(out, "truth.tsv"), "w") as f:
    f.write("\n".join(truth) + "\n")

vcf = ["##fileformat=VCFv4.2"]
vcf += ["##contig=<ID=%s,length=%d>" % (n, l) for n, l in contigs.items()]
vcf.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO")
for name, events in indels.items():
    ref = refs[name]
    for (pos, kind, length, ins) in events:
        anchor = pos - 1
        if kind == "D":
            vcf.append("%s\t%d\t.\t%s\t%s\t.\tPASS\t." % (name, anchor + 1, ref[anchor:pos + length], ref[anchor]))
        else:
            vcf.append("%s\t%d\t.\t%s\t%s\t.\tPASS\t." % (name, anchor + 1, ref[anchor], ref[anchor] + ins))
with open(os.path.join(out, "known.vcf"), "w") as f:
    f.write("\n".join(vcf) + "\n")


def sh(cmd):
    subprocess.run(cmd, shell=True, check=True, cwd=out, stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


sh("samtools faidx ref.fa && bwa index ref.fa")
sh("bgzip -f known.vcf && tabix -f -p vcf known.vcf.gz")
sh("bwa mem -t 2 -R '@RG\\tID:rg1\\tSM:s1\\tPL:ILLUMINA\\tLB:lib1' ref.fa r1.fq r2.fq > aligned.sam")
sh("samtools sort -o input.bam aligned.sam && samtools index input.bam")
for junk in ("aligned.sam", "r1.fq", "r2.fq"):
    os.remove(os.path.join(out, junk))
