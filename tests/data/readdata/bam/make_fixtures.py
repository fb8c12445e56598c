#!/usr/bin/python3
# Helper of make_bam_fixtures.sh: writes the random reference, the long reads and
# the unplaceable reads. Deterministic for a given seed.
import random
import sys

COMP = str.maketrans("ACGTN", "TGCAN")


def rc(s):
    return s.translate(COMP)[::-1]


def rand_seq(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def write_fa(path, contigs):
    with open(path, "w") as f:
        for name, seq in contigs:
            f.write(">%s\n" % name)
            for i in range(0, len(seq), 60):
                f.write(seq[i:i + 60] + "\n")


def mutate(rng, s, rate):
    out = []
    for c in s:
        r = rng.random()
        if r < rate * 0.5:
            out.append(rng.choice("ACGT"))
        elif r < rate * 0.75:
            out.append(c + rand_seq(rng, rng.randint(1, 3)))
        elif r < rate:
            continue
        else:
            out.append(c)
    return "".join(out)


def quals(rng, n):
    # Runs of one value compress well and still vary.
    q = []
    while len(q) < n:
        q.extend([chr(33 + rng.randint(5, 40))] * rng.randint(5, 40))
    return "".join(q[:n])


def reference(rng, sim_path, full_path):
    chr1 = rand_seq(rng, 60000)
    chr2 = rand_seq(rng, 40000)
    # chr3 carries a copy of chr1:10000-13000, so reads there get secondary and
    # low-quality alignments.
    chr3 = rand_seq(rng, 5000) + chr1[10000:13000] + rand_seq(rng, 17000)
    chr4 = rand_seq(rng, 5000)  # in the aligner's reference only: no reads
    write_fa(sim_path, [("chr1", chr1), ("chr2", chr2), ("chr3", chr3)])
    write_fa(full_path, [("chr1", chr1), ("chr2", chr2), ("chr3", chr3), ("chr4", chr4)])


def read_fa(path):
    contigs, name, parts = {}, None, []
    for line in open(path):
        line = line.strip()
        if line.startswith(">"):
            if name:
                contigs[name] = "".join(parts)
            name, parts = line[1:].split()[0], []
        else:
            parts.append(line)
    contigs[name] = "".join(parts)
    return contigs


def long_reads(rng, ref_path, out_path, n):
    ref = read_fa(ref_path)
    names = sorted(ref)
    with open(out_path, "w") as f:
        for i in range(n):
            pieces = []
            # A third are chimeras of two far-apart pieces: supplementary alignments
            # with clipping.
            for _ in range(2 if i % 3 == 0 else 1):
                c = rng.choice(names)
                length = rng.randint(1500, 7000)
                start = rng.randint(0, len(ref[c]) - length)
                seg = ref[c][start:start + length]
                pieces.append(rc(seg) if rng.random() < 0.5 else seg)
            seq = mutate(rng, "".join(pieces), 0.03)
            # Aux fields of every type, copied into the SAM by the aligner (-y).
            tags = [
                "XB:B:c,%d,%d,-3" % (rng.randint(-128, 127), rng.randint(-128, 127)),
                "XC:B:C,%d,255,0" % rng.randint(0, 255),
                "XS:B:s,%d,-32768" % rng.randint(-32768, 32767),
                "XT:B:S,%d,65535" % rng.randint(0, 65535),
                "XI:B:i,%d,-2147483648,2147483647" % rng.randint(-2 ** 31, 2 ** 31 - 1),
                "XU:B:I,%d,4294967295" % rng.randint(0, 2 ** 32 - 1),
                "XF:B:f,%.3f,-2.5,1e-05" % (rng.random() * 100),
                "XE:B:i",
                "XH:H:%02X%02XAB" % (rng.randint(0, 255), rng.randint(0, 255)),
                "XA:A:%s" % rng.choice("ACGT"),
                "XN:i:%d" % rng.choice([-5, 200, -200, 40000, -40000, 3000000000, -3000000]),
                "XG:f:%.4f" % (rng.random() * 10 - 5),
            ]
            f.write("@long%03d %s\n%s\n+\n%s\n" % (i, "\t".join(tags), seq, quals(rng, len(seq))))


def unplaced(rng, r1_path, r2_path, n):
    # Pairs of random sequence that place nowhere, appended to the short reads.
    with open(r1_path, "a") as f1, open(r2_path, "a") as f2:
        for i in range(n):
            for f in (f1, f2):
                f.write("@junk%03d\n%s\n+\n%s\n" % (i, rand_seq(rng, 100), quals(rng, 100)))


if __name__ == "__main__":
    rng = random.Random(int(sys.argv[2]))
    cmd = sys.argv[1]
    if cmd == "reference":
        reference(rng, sys.argv[3], sys.argv[4])
    elif cmd == "long":
        long_reads(rng, sys.argv[3], sys.argv[4], int(sys.argv[5]))
    elif cmd == "unplaced":
        unplaced(rng, sys.argv[3], sys.argv[4], int(sys.argv[5]))
