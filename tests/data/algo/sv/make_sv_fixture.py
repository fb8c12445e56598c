#!/usr/bin/env python3
"""Makes the small structural-variant fixture of the SV tests in OUT_DIR.

A random 400 kb reference in two contigs carries one SV of each kind (deletion,
insertion, tandem duplication, inversion, reciprocal translocation); tumor.bam
mixes reads of that SV genome and of the reference 1:1 (allele fraction 0.5),
normal.bam holds reads of the reference alone, both 2x150 at 30x per sample,
aligned with bwa mem and sorted and indexed with samtools; control_normal.bam
holds the tumor's reads as sample NORMAL. truth.bed lists each
planted breakpoint (contig, 0-based position, kind, the side the SV lies on).
Deterministic; does nothing when OUT_DIR/done exists.

Usage: make_sv_fixture.py OUT_DIR [THREADS]
"""
import os
import random
import subprocess
import sys

READ_LEN = 150
INSERT_MEAN, INSERT_SD = 400, 50
DEPTH = 30
ERROR_RATE = 0.001
COMP = str.maketrans("ACGT", "TGCA")


def revcomp(s):
    return s.translate(COMP)[::-1]


def random_seq(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def plant(ref):
    """The SV genome's contigs and the truth breakpoints."""
    a, b = ref["chrA"], ref["chrB"]
    rng = random.Random(7)
    truth = []
    # Deletion of 1,000 bases at chrA:60000.
    d0, d1 = 60000, 61000
    # Insertion of 400 new bases at chrA:110000.
    ins_at, ins = 110000, random_seq(rng, 400)
    # Tandem duplication of chrA:160000-161500.
    t0, t1 = 160000, 161500
    # Inversion of chrA:210000-212000.
    v0, v1 = 210000, 212000
    sv_a = (a[:d0] + a[d1:ins_at] + ins + a[ins_at:t1] + a[t0:t1] + a[t1:v0] + revcomp(a[v0:v1]) + a[v1:])
    truth += [("chrA", d0, "DEL", "R"), ("chrA", d1, "DEL", "L"),
              ("chrA", ins_at, "INS", "R"), ("chrA", ins_at, "INS", "L"),
              ("chrA", t0, "DUP", "L"), ("chrA", t1, "DUP", "R"),
              ("chrA", v0, "INV", "R"), ("chrA", v1, "INV", "L")]
    # Reciprocal translocation: chrA's tail from 240000 and chrB's from 80000 swap.
    x0, y0 = 240000, 80000
    der_a = sv_a[:len(sv_a) - (len(a) - x0)] + b[y0:]
    der_b = b[:y0] + a[x0:]
    truth += [("chrA", x0, "TRA", "R"), ("chrB", y0, "TRA", "L")]
    return {"derA": der_a, "derB": der_b}, truth


def mutate(rng, s):
    if ERROR_RATE <= 0:
        return s
    out = list(s)
    for i in range(len(out)):
        if rng.random() < ERROR_RATE:
            out[i] = rng.choice([c for c in "ACGT" if c != out[i]])
    return "".join(out)


def simulate(rng, contigs, depth, prefix, fq1, fq2, counter):
    total = sum(len(s) for s in contigs.values())
    for name, seq in contigs.items():
        pairs = int(len(seq) * depth / (2 * READ_LEN))
        for _ in range(pairs):
            frag = max(READ_LEN + 20, int(rng.gauss(INSERT_MEAN, INSERT_SD)))
            if frag >= len(seq):
                continue
            start = rng.randrange(0, len(seq) - frag)
            f = seq[start:start + frag]
            r1, r2 = f[:READ_LEN], revcomp(f[-READ_LEN:])
            if rng.random() < 0.5:
                r1, r2 = r2, r1
            counter[0] += 1
            qname = "%s%07d" % (prefix, counter[0])
            q = "I" * READ_LEN
            fq1.write("@%s/1\n%s\n+\n%s\n" % (qname, mutate(rng, r1), q))
            fq2.write("@%s/2\n%s\n+\n%s\n" % (qname, mutate(rng, r2), q))
    return total


def run(cmd):
    subprocess.run(cmd, shell=True, check=True)


def main():
    out = sys.argv[1]
    threads = sys.argv[2] if len(sys.argv) > 2 else "4"
    if os.path.exists(os.path.join(out, "done")):
        return
    os.makedirs(out, exist_ok=True)
    rng = random.Random(2024)
    ref = {"chrA": random_seq(rng, 250000), "chrB": random_seq(rng, 150000)}
    with open(os.path.join(out, "ref.fa"), "w") as f:
        for name, seq in ref.items():
            f.write(">%s\n" % name)
            for i in range(0, len(seq), 60):
                f.write(seq[i:i + 60] + "\n")
    sv, truth = plant(ref)
    with open(os.path.join(out, "truth.bed"), "w") as f:
        for contig, pos, kind, side in truth:
            f.write("%s\t%d\t%d\t%s\t%s\n" % (contig, pos, pos + 1, kind, side))
    run("samtools faidx %s/ref.fa && bwa index %s/ref.fa 2>/dev/null" % (out, out))
    for sample, parts in (("TUMOR", [(sv, DEPTH / 2, "s"), (ref, DEPTH / 2, "r")]),
                          ("NORMAL", [(ref, DEPTH, "n")])):
        srng = random.Random(sample)
        counter = [0]
        p1, p2 = os.path.join(out, sample + "_1.fq"), os.path.join(out, sample + "_2.fq")
        with open(p1, "w") as fq1, open(p2, "w") as fq2:
            for contigs, depth, prefix in parts:
                simulate(srng, contigs, depth, sample[0] + prefix, fq1, fq2, counter)
        bam = os.path.join(out, sample.lower() + ".bam")
        run("bwa mem -t %s -R '@RG\\tID:%s\\tSM:%s' %s/ref.fa %s %s 2>/dev/null"
            " | samtools sort -@ 2 -o %s - && samtools index %s" % (threads, sample[0], sample, out, p1, p2, bam, bam))
        os.remove(p1)
        os.remove(p2)
    # The germline control: the tumor's own reads as a normal, so that the
    # normal holds every junction the tumor does.
    run("samtools addreplacerg -r '@RG\\tID:C\\tSM:NORMAL' -m overwrite_all -o %s/control_normal.bam %s/tumor.bam"
        " && samtools index %s/control_normal.bam" % (out, out, out))
    open(os.path.join(out, "done"), "w").close()


if __name__ == "__main__":
    main()
