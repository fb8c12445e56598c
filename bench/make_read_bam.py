#!/usr/bin/env python3
"""Writes a random reference and coordinate-sorted SAM text of paired reads on it.

usage: make_read_bam.py OUT_DIR READ_PAIRS [SEED]

OUT_DIR/ref.fa (three contigs, 60 Mb in all) and SAM text on standard output:
150-base pairs copied from the reference with about 1% substitutions, an
occasional indel or soft clip, qualities in runs (so they compress about as
well as real ones do), RG, AS and XS aux fields, and 0.5% of
pairs left unplaced at the end. Pipe it through `samtools view -b` to get the
BAM; nothing here is committed.
"""
import os
import random
import sys

CONTIGS = [("chr1", 30_000_000), ("chr2", 20_000_000), ("chr3", 10_000_000)]
READ_LEN = 150
BASES = "ACGT"
COMP = str.maketrans("ACGT", "TGCA")


def write_reference(path, rng):
    seqs = {}
    with open(path, "w") as out:
        for name, length in CONTIGS:
            seq = "".join(rng.choices(BASES, k=length))
            seqs[name] = seq
            out.write(f">{name}\n")
            for i in range(0, length, 60):
                out.write(seq[i:i + 60] + "\n")
    return seqs


def quals(rng):
    out, left = [], READ_LEN
    while left > 0:
        run = min(left, rng.randint(5, 40))
        out.append(chr(33 + rng.choice((37, 37, 37, 32, 25, 12))) * run)
        left -= run
    return "".join(out)


def mutate(seq, rng):
    s = list(seq)
    for _ in range(rng.randint(0, 3)):
        i = rng.randrange(len(s))
        s[i] = rng.choice(BASES)
    return "".join(s)


def read_at(ref, pos, rng):
    """(cigar, bases) of a read starting at pos."""
    kind = rng.random()
    if kind < 0.03:  # a 2-base deletion
        cut = rng.randint(20, 130)
        bases = ref[pos:pos + cut] + ref[pos + cut + 2:pos + READ_LEN + 2]
        return f"{cut}M2D{READ_LEN - cut}M", mutate(bases, rng)
    if kind < 0.05:  # a 1-base insertion
        cut = rng.randint(20, 130)
        bases = ref[pos:pos + cut] + rng.choice(BASES) + ref[pos + cut:pos + READ_LEN - 1]
        return f"{cut}M1I{READ_LEN - cut - 1}M", mutate(bases, rng)
    if kind < 0.08:  # soft clip
        clip = rng.randint(5, 40)
        bases = "".join(rng.choices(BASES, k=clip)) + ref[pos:pos + READ_LEN - clip]
        return f"{clip}S{READ_LEN - clip}M", mutate(bases, rng)
    return f"{READ_LEN}M", mutate(ref[pos:pos + READ_LEN], rng)


def main():
    out_dir, pairs = sys.argv[1], int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 17)
    os.makedirs(out_dir, exist_ok=True)
    seqs = write_reference(os.path.join(out_dir, "ref.fa"), rng)
    total = sum(l for _, l in CONTIGS)
    w = sys.stdout.write
    w("@HD\tVN:1.6\tSO:coordinate\n")
    for name, length in CONTIGS:
        w(f"@SQ\tSN:{name}\tLN:{length}\n")
    w("@RG\tID:rg1\tSM:bench\tPL:ILLUMINA\tLB:lib1\n")
    w("@PG\tID:gen\tPN:make_read_bam.py\tVN:1\n")
    unplaced = pairs // 200
    n = 0
    for name, length in CONTIGS:
        k = (pairs - unplaced) * length // total
        ref = seqs[name]
        starts = sorted(rng.randrange(0, length - 800) for _ in range(k))
        # Each pair as two records: the mate lies 200-500 bases downstream.
        recs = []
        for s in starts:
            n += 1
            mate = s + rng.randint(200, 500)
            tlen = mate + READ_LEN - s
            for pos, flag, mpos, t in ((s, 99, mate, tlen), (mate, 147, s, -tlen)):
                cigar, bases = read_at(ref, pos, rng)
                mapq = rng.choice((60, 60, 60, 60, 0, 23))
                recs.append((pos, f"r{n}\t{flag}\t{name}\t{pos + 1}\t{mapq}\t{cigar}\t=\t{mpos + 1}\t{t}\t"
                                  f"{bases}\t{quals(rng)}\tRG:Z:rg1\tAS:i:{rng.randint(100, 150)}\t"
                                  f"XS:i:{rng.randint(0, 99)}\n"))
        recs.sort(key=lambda r: r[0])
        for _, line in recs:
            w(line)
    for _ in range(unplaced):
        n += 1
        for flag in (77, 141):
            bases = "".join(rng.choices(BASES, k=READ_LEN))
            w(f"u{n}\t{flag}\t*\t0\t0\t*\t*\t0\t0\t{bases}\t{quals(rng)}\tRG:Z:rg1\n")


if __name__ == "__main__":
    main()
