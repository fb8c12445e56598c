"""make_many_contigs.py: one simulated genome and two samples' read pairs
(NORMAL, and TUMOR with somatic SNPs besides the germline ones), written out
for every contig count asked: the same genome cut into N contigs and the same
reads with their coordinates moved onto the cut contigs.

Cuts fall only between two bases that no read covers, so that every read
stays whole on one contig at every count; at under 2x (both samples) a sixth
of the genome is uncovered, room enough for a million cuts of a 24 Mb
genome. A pair whose mates land on two contigs keeps its reads and loses the
proper-pair flag.

Usage: make_many_contigs.py DIR MB PAIRS N [N ...]
Writes DIR/ref_N.fa and unsorted DIR/{normal,tumor}_N.sam per count N (the
caller sorts them) and DIR/cuts_N.txt. Fixed seed: the same arguments give
the same files.
"""
import bisect
import os
import random
import sys

READ = 100


def main():
    out, mb, pairs = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    counts = [int(n) for n in sys.argv[4:]]
    rng = random.Random(122)
    size = int(mb * 1e6)
    genome = bytearray(rng.choices(b"ACGT", k=size))

    # Germline SNPs, heterozygous, one per kb or so; somatic ones in the tumor.
    def mutate(rate, haps):
        for pos in sorted(rng.sample(range(size), int(size * rate))):
            alt = rng.choice([b for b in b"ACGT" if b != genome[pos]])
            for h in rng.sample(haps, max(1, len(haps) // 2)):
                h[pos] = alt
    normal = [bytearray(genome), bytearray(genome)]
    mutate(0.001, normal)
    tumor = [bytearray(normal[0]), bytearray(normal[1])]
    mutate(0.0001, tumor)

    covered = bytearray(size + 1)  # covered[i]: a read spans bases i-1 and i
    samples = {}
    for name, haps in (("NORMAL", normal), ("TUMOR", tumor)):
        reads = []
        for i in range(pairs):
            frag = rng.randint(250, 450)
            start = rng.randrange(0, size - frag)
            hap = haps[rng.randrange(2)]
            a = bytearray(hap[start:start + READ])
            b = bytearray(hap[start + frag - READ:start + frag])
            for s in (a, b):
                for _ in range(2):  # about two errors per read
                    p = rng.randrange(READ)
                    s[p] = rng.choice(b"ACGT")
            reads.append((f"{name[0]}{i}", start, bytes(a), start + frag - READ, bytes(b)))
            for p in (start, start + frag - READ):
                covered[p + 1:p + READ] = b"\x01" * (READ - 1)
        samples[name] = reads

    free = [i for i in range(1, size) if not covered[i]]
    for n in counts:
        # N - 1 of the uncovered boundaries, evenly spread over their list.
        if len(free) < n - 1:
            sys.exit(f"make_many_contigs: no room for {n} contigs ({len(free)} free boundaries)")
        cuts = [0] + [free[(k * len(free)) // n] for k in range(1, n)]
        bounds = cuts + [size]
        names = [f"scaffold_{i + 1}" for i in range(n)]
        with open(os.path.join(out, f"ref_{n}.fa"), "w") as f:
            for i in range(n):
                seq = genome[bounds[i]:bounds[i + 1]].decode()
                f.write(f">{names[i]}\n")
                for j in range(0, len(seq), 60):
                    f.write(seq[j:j + 60] + "\n")
        with open(os.path.join(out, f"cuts_{n}.txt"), "w") as f:
            f.write("\n".join(map(str, cuts)) + "\n")

        def place(p):
            i = bisect.bisect_right(cuts, p) - 1
            return i, p - cuts[i] + 1

        for name, reads in samples.items():
            with open(os.path.join(out, f"{name.lower()}_{n}.sam"), "w") as f:
                f.write("@HD\tVN:1.6\tSO:unsorted\n")
                for i in range(n):
                    f.write(f"@SQ\tSN:{names[i]}\tLN:{bounds[i + 1] - bounds[i]}\n")
                f.write(f"@RG\tID:{name}\tSM:{name}\tPL:ILLUMINA\tLB:{name}\n")
                for qname, p1, s1, p2, s2 in reads:
                    (c1, x1), (c2, x2) = place(p1), place(p2)
                    same = c1 == c2
                    tlen = p2 + READ - p1 if same else 0
                    proper = 0x2 if same else 0
                    # SEQ is on the reference's strand whichever strand the
                    # read came from: the second mate's bases as they align.
                    qual = "?" * READ
                    f.write(f"{qname}\t{0x1 | proper | 0x20 | 0x40}\t{names[c1]}\t{x1}\t60\t{READ}M\t"
                            f"{'=' if same else names[c2]}\t{x2}\t{tlen}\t{s1.decode()}\t{qual}\tRG:Z:{name}\n")
                    f.write(f"{qname}\t{0x1 | proper | 0x10 | 0x80}\t{names[c2]}\t{x2}\t60\t{READ}M\t"
                            f"{'=' if same else names[c1]}\t{x1}\t{-tlen}\t{s2.decode()}\t{qual}\tRG:Z:{name}\n")


if __name__ == "__main__":
    main()
