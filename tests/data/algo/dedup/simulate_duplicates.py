#!/usr/bin/env python3
"""Simulates paired reads with PCR and optical duplicates, as SAM text.

usage: simulate_duplicates.py OUT_DIR MOLECULES [SEED] [SCALE] [DUPLICATED]

Writes OUT_DIR/ref.fa (two random contigs; SCALE multiplies their lengths,
default 1: 60 kb and 40 kb) and, on standard output, unsorted SAM text of
reads copied from the reference with a few substitutions. Read names carry
flow-cell locations as M1:57:FC1:1:TILE:X:Y, so that optical duplicates can
be found from them.

Each molecule is a pair (most 150-550 bases long, some 650-3000, some with
their mates on the other contig), an unpaired read, or a pair with an
unmapped mate. It is read once, or (a DUPLICATED fraction of them, default
0.4) as PCR duplicates: copies at random
places of the flow cell, each with qualities of its own. Some copies get
optical duplicates: copies of one cluster on the same tile within about 100
pixels (some just beyond). Some reads carry soft clips at their 5' end (so
copies share an unclipped 5' end, not a start), some a secondary alignment;
a few pairs are left unplaced at the end. Two read groups share one library.
Pipe the text through `samtools sort` to get the BAM.
"""
import os
import random
import sys

READ_LEN = 100
BASES = "ACGT"
COMP = str.maketrans("ACGT", "TGCA")


def write_reference(path, rng, contigs):
    seqs = {}
    with open(path, "w") as out:
        for name, length in contigs:
            seq = "".join(rng.choices(BASES, k=length))
            seqs[name] = seq
            out.write(f">{name}\n")
            for i in range(0, length, 60):
                out.write(seq[i:i + 60] + "\n")
    return seqs


def quals(rng):
    out, left = [], READ_LEN
    while left > 0:
        run = min(left, rng.randint(3, 30))
        out.append(chr(33 + rng.choice((38, 37, 36, 32, 25, 12, 2))) * run)
        left -= run
    return "".join(out)


def aligned(cigar):
    """Reference bases of a CIGAR of M and S elements."""
    n = total = 0
    for c in cigar:
        if c.isdigit():
            n = n * 10 + int(c)
        else:
            total += n if c == "M" else 0
            n = 0
    return total


def mutate(seq, rng):
    s = list(seq)
    for _ in range(rng.randint(0, 2)):
        s[rng.randrange(len(s))] = rng.choice(BASES)
    return "".join(s)


class Sim:
    def __init__(self, rng, seqs, contigs, duplicated):
        self.rng = rng
        self.duplicated = duplicated
        self.seqs = seqs
        self.contigs = contigs
        self.records = []
        self.used = set()
        self.tiles = [1101 + i for i in range(8)] + [2101 + i for i in range(8)]

    def location(self):
        r = self.rng
        return [r.choice(self.tiles), r.randint(1000, 30000), r.randint(1000, 200000), r.choice((1, 2))]

    def name(self, loc):
        """The lane is the read group."""
        return f"M1:57:FC1:{loc[3]}:{loc[0]}:{loc[1]}:{loc[2]}"

    def unique_name(self, loc, prefix=""):
        """A name no earlier template has: a location drawn twice moves a
        pixel along y (with no draw, so runs without a clash are unchanged)."""
        while True:
            name = prefix + self.name(loc)[len(prefix):]
            if name not in self.used:
                self.used.add(name)
                return name
            loc[2] += 1

    def end(self, contig, pos, reverse, clip):
        """(pos, cigar, bases) of a read whose aligned part starts at pos
        (forward) or ends at pos + READ_LEN (reverse); `clip` soft-clipped
        bases at its 5' end, which still lie on the reference."""
        seq = self.seqs[contig]
        bases = seq[pos:pos + READ_LEN]
        if clip == 0:
            return pos, f"{READ_LEN}M", mutate(bases, self.rng)
        if not reverse:
            return pos + clip, f"{clip}S{READ_LEN - clip}M", mutate(bases, self.rng)
        return pos, f"{READ_LEN - clip}M{clip}S", mutate(bases, self.rng)

    def add(self, name, flag, contig, pos, cigar, mcontig, mpos, tlen, bases, qual, rg, mapq=60):
        rnext = "=" if mcontig == contig and contig != "*" else mcontig
        self.records.append(f"{name}\t{flag}\t{contig}\t{pos + 1 if contig != '*' else 0}\t{mapq}\t{cigar}\t"
                            f"{rnext}\t{mpos + 1 if mcontig != '*' else 0}\t{tlen}\t{bases}\t{qual}\tRG:Z:rg{rg}")

    def pair(self, name, rg, c1, e1, c2, e2):
        """Two mapped ends: (pos, cigar, bases, reverse) each; read 1 first."""
        (p1, g1, b1, r1), (p2, g2, b2, r2) = e1, e2
        tlen = 0
        if c1 == c2:
            end1, end2 = p1 + aligned(g1), p2 + aligned(g2)
            five1 = end1 - 1 if r1 else p1
            five2 = end2 - 1 if r2 else p2
            left, right = min(p1, p2), max(end1, end2)
            tlen = right - left if five1 <= five2 else -(right - left)
        for (c, p, g, b, r, mate_c, mate_p, mate_r, first, t) in (
                (c1, p1, g1, b1, r1, c2, p2, r2, True, tlen), (c2, p2, g2, b2, r2, c1, p1, r1, False, -tlen)):
            flag = 1 | 2 * (c1 == c2) | 16 * r | 32 * mate_r | (64 if first else 128)
            self.add(name, flag, c, p, g, mate_c, mate_p, t, b, quals(self.rng), rg)

    def molecule(self):
        r = self.rng
        kind = r.random()
        c1 = r.choice(self.contigs)[0]
        length = len(self.seqs[c1])
        if kind < 0.80:
            insert = r.randint(150, 550) if r.random() < 0.85 else r.randint(650, 3000)
            start = r.randrange(0, length - insert - 10)
            c2, start2 = c1, start + insert - READ_LEN
            if r.random() < 0.04:  # mate on the other contig
                c2 = [c for c, _ in self.contigs if c != c1][0]
                start2 = r.randrange(0, len(self.seqs[c2]) - READ_LEN - 10)
            shape = ("pair", c1, start, c2, start2, r.random() < 0.5)
        elif kind < 0.92:
            shape = ("single", c1, r.randrange(0, length - READ_LEN - 10), r.random() < 0.5)
        else:
            shape = ("lonely", c1, r.randrange(0, length - READ_LEN - 10), r.random() < 0.5)
        copies = 1 if r.random() >= self.duplicated else r.choice((2, 2, 2, 3, 3, 4, 6))
        copies_made = []
        for i in range(copies):
            # A PCR copy may be read from the other strand of the molecule;
            # a copy of one cluster is read like the cluster.
            flip = shape[0] == "pair" and i > 0 and r.random() < 0.3
            loc = self.location()
            copies_made.append((loc, flip))
            if r.random() < 0.25:  # the same cluster read again, near by
                far = r.random() < 0.2
                d = (lambda: r.randint(101, 140)) if far else (lambda: r.randint(0, 100))
                copies_made.append(([loc[0], loc[1] + d() * r.choice((-1, 1)), loc[2] + d() * r.choice((-1, 1)), loc[3]],
                                    flip))
        for loc, flip in copies_made:
            self.emit(shape[:5] + (not shape[5],) if flip else shape, loc)

    def emit(self, shape, loc):
        r = self.rng
        rg = loc[3]
        name = self.unique_name(list(loc))
        clip = lambda: r.choice((3, 5, 8)) if r.random() < 0.06 else 0
        if shape[0] == "pair":
            _, c1, start, c2, start2, swap = shape
            e_left = self.end(c1, start, False, clip()) + (False,)
            e_right = self.end(c2, start2, True, clip()) + (True,)
            first, second = ((c2, e_right), (c1, e_left)) if swap else ((c1, e_left), (c2, e_right))
            self.pair(name, rg, first[0], first[1], second[0], second[1])
            if r.random() < 0.02:  # a secondary alignment of read 1 elsewhere
                c, e = first
                alt = r.randrange(0, len(self.seqs[c]) - READ_LEN - 10)
                self.add(name, 1 | 256 | 64 | 32 * e_right[3], c, alt, f"{READ_LEN}M", second[0], second[1][0], 0,
                         "*", "*", rg, 0)
        elif shape[0] == "single":
            _, c, start, reverse = shape
            p, g, b = self.end(c, start, reverse, clip())
            self.add(name, 16 * reverse, c, p, g, "*", -1, 0, b, quals(r), rg)
        else:  # a pair whose mate did not map, placed at the mapped read
            _, c, start, reverse = shape
            p, g, b = self.end(c, start, reverse, clip())
            seq = self.seqs[c]
            self.add(name, 1 | 8 | 64 | 16 * reverse, c, p, g, c, p, 0, b, quals(r), rg)
            self.add(name, 1 | 4 | 128 | 32 * reverse, c, p, "*", c, p, 0, mutate(seq[p:p + READ_LEN], r), quals(r),
                     rg, 0)


def main():
    out_dir, molecules = sys.argv[1], int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 11)
    scale = float(sys.argv[4]) if len(sys.argv) > 4 else 1.0
    duplicated = float(sys.argv[5]) if len(sys.argv) > 5 else 0.4
    contigs = [("chr1", int(60000 * scale)), ("chr2", int(40000 * scale))]
    os.makedirs(out_dir, exist_ok=True)
    seqs = write_reference(os.path.join(out_dir, "ref.fa"), rng, contigs)
    sim = Sim(rng, seqs, contigs, duplicated)
    w = sys.stdout.write
    w("@HD\tVN:1.6\tSO:unsorted\n")
    for name, length in contigs:
        w(f"@SQ\tSN:{name}\tLN:{length}\n")
    w("@RG\tID:rg1\tSM:sim\tPL:ILLUMINA\tLB:lib1\n@RG\tID:rg2\tSM:sim\tPL:ILLUMINA\tLB:lib1\n")
    for _ in range(molecules):
        sim.molecule()
        if len(sim.records) > 100000:
            w("\n".join(sim.records) + "\n")
            sim.records.clear()
    for i in range(max(1, molecules // 200)):
        loc = sim.location()
        name = sim.unique_name(loc, "U")
        for flag in (77, 141):
            sim.add(name, flag, "*", -1, "*", "*", -1, 0,
                    "".join(rng.choices(BASES, k=READ_LEN)), quals(rng), loc[3], 0)
    w("\n".join(sim.records) + "\n")


if __name__ == "__main__":
    main()
