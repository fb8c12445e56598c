#!/usr/bin/python3
# Helper of make_cram_fixtures.sh: a reference with N and IUPAC bases and
# reads against it whose MD/NM the CRAM decoder must rebuild: mismatches,
# N and IUPAC read bases (stored apart from substitutions), insertions,
# deletions, skips, soft clips and reads running past the contig end.
# Deterministic for a given seed.
#   make_md_reads.py SEED COUNT OUT_PREFIX   -> OUT_PREFIX.fa, OUT_PREFIX.sam
import hashlib
import random
import sys

seed, count, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rng = random.Random(seed)
lengths = {"ctgA": 300, "ctgB": 80}
refs = {}
for name, n in lengths.items():
    s = [rng.choice("ACGT") for _ in range(n)]
    for _ in range(n // 15):
        s[rng.randrange(n)] = rng.choice("NNNRYKM")
    refs[name] = "".join(s)
with open(out + ".fa", "w") as f:
    for name, s in refs.items():
        f.write(">%s\n" % name)
        for i in range(0, len(s), 60):
            f.write(s[i:i + 60] + "\n")

records = []
for i in range(count):
    name = rng.choice(list(lengths))
    n = lengths[name]
    pos = rng.randint(max(1, n - 40), n) if rng.random() < 0.5 else rng.randint(1, n)
    ops = []
    if rng.random() < 0.3:
        ops.append((rng.randint(1, 5), "S"))
    for _ in range(rng.randint(1, 4)):
        ops.append((rng.randint(1, 30), "M"))
        r = rng.random()
        if r < 0.2:
            ops.append((rng.randint(1, 4), "I"))
        elif r < 0.4:
            ops.append((rng.randint(1, 4), "D"))
        elif r < 0.45:
            ops.append((rng.randint(1, 10), "N"))
    if ops[-1][1] in "DN":
        ops.append((rng.randint(1, 10), "M"))
    if rng.random() < 0.3:
        ops.append((rng.randint(1, 5), "S"))
    # samtools cannot read back its own CRAM with a deletion or skip past the
    # contig end: such operations are left out.
    kept, at = [], pos - 1
    for length, op in ops:
        if op in "DN" and at + length > n:
            continue
        kept.append((length, op))
        if op in "MDN":
            at += length
    seq, at = [], pos - 1
    for length, op in kept:
        if op in "MIS":
            for k in range(length):
                if op == "M" and at + k < n and rng.random() < 0.85:
                    b = refs[name][at + k]
                else:
                    b = rng.choice("ACGTACGTNRY")
                if rng.random() < 0.05:
                    b = rng.choice("ACGTNRYKMSWBDHV")
                seq.append(b)
        if op in "MDN":
            at += length
    cigar = "".join("%d%s" % o for o in kept)
    qual = "".join(rng.choice("#+5?") for _ in seq)
    records.append((list(lengths).index(name), pos, "r%d\t0\t%s\t%d\t30\t%s\t*\t0\t0\t%s\t%s" %
                    (i, name, pos, cigar, "".join(seq), qual)))
records.sort(key=lambda r: (r[0], r[1]))
with open(out + ".sam", "w") as f:
    f.write("@HD\tVN:1.6\tSO:coordinate\n")
    for name, n in lengths.items():
        # With M5 the writers need not look the contig up to name it.
        f.write("@SQ\tSN:%s\tLN:%d\tM5:%s\n" % (name, n, hashlib.md5(refs[name].encode()).hexdigest()))
    for r in records:
        f.write(r[2] + "\n")
