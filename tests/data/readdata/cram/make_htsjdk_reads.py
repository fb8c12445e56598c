#!/usr/bin/python3
# Helper of make_htsjdk_cram.sh: a two-contig reference and a coordinate-sorted
# SAM of the record kinds an aligner writes and htsjdk stores in its own way:
# primary reads with mismatches, N and IUPAC bases, insertions, deletions,
# skips and soft clips; secondary records without bases (SEQ and QUAL "*", as
# minimap2 writes them) with clipped and gapped CIGARs; supplementary records
# with hard clips; reads with bases but no qualities; pairs, placed unmapped
# mates and unplaced unmapped reads; and single records of other spellings
# (below). Deterministic for a given seed.
#   make_htsjdk_reads.py SEED OUT_PREFIX   -> OUT_PREFIX.fa, OUT_PREFIX.sam
import random
import sys

seed, out = int(sys.argv[1]), sys.argv[2]
rng = random.Random(seed)
lengths = {"ctgA": 1500, "ctgB": 900}
refs = {name: "".join(rng.choice("ACGT") for _ in range(n)) for name, n in lengths.items()}
with open(out + ".fa", "w") as f:
    for name, s in refs.items():
        f.write(">%s\n" % name)
        for i in range(0, len(s), 60):
            f.write(s[i:i + 60] + "\n")


def quals(n):
    return "".join(chr(33 + rng.randint(2, 40)) for _ in range(n))


def read_from(contig, pos, cigar):
    """Bases of a CIGAR placed at 1-based pos, with a few changes."""
    ref = refs[contig]
    seq = []
    at = pos - 1
    for n, op in cigar:
        if op in "M=X":
            for k in range(n):
                b = ref[at + k] if at + k < len(ref) else "A"
                r = rng.random()
                if r < 0.03:
                    b = rng.choice([c for c in "ACGT" if c != b])
                elif r < 0.04:
                    b = "N"
                elif r < 0.045:
                    b = rng.choice("RYKM")
                seq.append(b)
            at += n
        elif op in "IS":
            seq.extend(rng.choice("ACGTN") for _ in range(n))
        elif op in "DN":
            at += n
    return "".join(seq)


def span(cigar):
    return sum(n for n, op in cigar if op in "MDN=X")


def text(cigar):
    merged = []
    for n, op in cigar:
        if merged and merged[-1][1] == op:
            merged[-1] = (merged[-1][0] + n, op)
        else:
            merged.append((n, op))
    return "".join("%d%s" % (n, op) for n, op in merged)


def random_cigar(length):
    """A CIGAR of `length` read bases: clips, matches, indels and a skip."""
    ops = []
    left = length
    if rng.random() < 0.3:
        k = rng.randint(1, 12)
        ops.append((k, "S"))
        left -= k
    tail = rng.randint(1, 10) if rng.random() < 0.3 else 0
    left -= tail
    while left > 0:
        m = min(left, rng.randint(8, 40))
        ops.append((m, "M"))
        left -= m
        if left <= 0:
            break
        r = rng.random()
        if r < 0.25:
            k = min(left - 1, rng.randint(1, 4)) if left > 1 else 0
            if k > 0:
                ops.append((k, "I"))
                left -= k
        elif r < 0.5:
            ops.append((rng.randint(1, 5), "D"))
        elif r < 0.55:
            ops.append((rng.randint(20, 60), "N"))
    if tail:
        ops.append((tail, "S"))
    # A CIGAR must not end in a gap.
    while ops and ops[-1][1] in "DNI":
        ops.pop()
    if not ops or ops[-1][1] not in "MS":
        ops.append((1, "M"))
    return ops


def qlen(cigar):
    return sum(n for n, op in cigar if op in "MIS=X")


records = []  # (contig index, pos, line)
order = {name: i for i, name in enumerate(lengths)}
n = 0
for contig, length in lengths.items():
    for _ in range(40):
        n += 1
        name = "r%03d" % n
        cigar = random_cigar(rng.randint(40, 90))
        pos = rng.randint(1, length - span(cigar) - 1)
        seq = read_from(contig, pos, cigar)
        qual = quals(len(seq)) if rng.random() < 0.85 else "*"
        mapq = rng.randint(0, 60)
        flag = 16 if rng.random() < 0.4 else 0
        tags = "NM:i:%d\tAS:i:%d" % (rng.randint(0, 9), rng.randint(0, 200))
        records.append((order[contig], pos, "%s\t%d\t%s\t%d\t%d\t%s\t*\t0\t0\t%s\t%s\t%s" %
                        (name, flag, contig, pos, mapq, text(cigar), seq, qual, tags)))
        r = rng.random()
        if r < 0.35:
            # Secondary alignments of the same read without bases, elsewhere
            # on either contig, clipped as the aligner clips them.
            for _ in range(rng.randint(1, 2)):
                other = rng.choice(list(lengths))
                c2 = random_cigar(qlen(cigar))
                p2 = rng.randint(1, lengths[other] - span(c2) - 1)
                records.append((order[other], p2, "%s\t%d\t%s\t%d\t0\t%s\t*\t0\t0\t*\t*\tNM:i:%d\ttp:A:S" %
                                (name, 256 | (16 if rng.random() < 0.5 else 0), other, p2, text(c2),
                                 rng.randint(0, 9))))
        elif r < 0.5:
            # A supplementary part with hard clips for the rest of the read.
            other = rng.choice(list(lengths))
            k = rng.randint(15, 30)
            c2 = [(rng.randint(5, 40), "H"), (k, "M"), (rng.randint(5, 40), "H")]
            p2 = rng.randint(1, lengths[other] - k - 1)
            records.append((order[other], p2, "%s\t%d\t%s\t%d\t%d\t%s\t*\t0\t0\t%s\t%s\tSA:Z:%s,%d,+,%s,%d,0;" %
                            (name, 2048, other, p2, rng.randint(0, 60), text(c2), read_from(other, p2, c2[1:2]),
                             quals(k), contig, pos, text(cigar), mapq)))
    # Pairs, one of them with an unmapped mate placed beside it.
    for _ in range(12):
        n += 1
        name = "p%03d" % n
        c1, c2 = random_cigar(50), random_cigar(50)
        p1 = rng.randint(1, length - 300)
        p2 = p1 + rng.randint(0, 200)
        if rng.random() < 0.3:
            # Mate unmapped, placed at its mate's position.
            s1 = read_from(contig, p1, c1)
            s2 = "".join(rng.choice("ACGT") for _ in range(50))
            records.append((order[contig], p1, "%s\t%d\t%s\t%d\t30\t%s\t=\t%d\t0\t%s\t%s" %
                            (name, 1 | 8 | 64, contig, p1, text(c1), p1, s1, quals(len(s1)))))
            records.append((order[contig], p1, "%s\t%d\t%s\t%d\t0\t*\t=\t%d\t0\t%s\t%s" %
                            (name, 1 | 4 | 128, contig, p1, p1, s2, quals(50))))
            continue
        s1, s2 = read_from(contig, p1, c1), read_from(contig, p2, c2)
        end = max(p1 + span(c1), p2 + span(c2))
        tlen = end - p1
        records.append((order[contig], p1, "%s\t%d\t%s\t%d\t60\t%s\t=\t%d\t%d\t%s\t%s" %
                        (name, 1 | 2 | 32 | 64, contig, p1, text(c1), p2, tlen, s1, quals(len(s1)))))
        records.append((order[contig], p2, "%s\t%d\t%s\t%d\t60\t%s\t=\t%d\t%d\t%s\t%s" %
                        (name, 1 | 2 | 16 | 128, contig, p2, text(c2), p1, -tlen, s2, quals(len(s2)))))

# Single records of other spellings: '=' and lower-case bases, padding,
# array, hex and empty tags, a mate on the other contig, flags 1024 and 512,
# records without bases that are clipped hard, skip or are supplementary, a
# read of N only, and a placed unmapped record without bases.
A = refs["ctgA"]
for name, flag, pos, cigar, seq, qual, tags in [
        ("x_eq", 0, 100, "40M", A[99:109] + "=" * 5 + A[114:139], quals(40), ""),
        ("x_lower", 0, 110, "40M", A[109:149].lower(), quals(40), ""),
        ("x_pad", 0, 120, "20M2P20M", A[119:159], quals(40), ""),
        ("x_padins", 0, 121, "20M2I1P2I20M", A[120:140] + "ACGT" + A[140:160], quals(44), ""),
        ("x_tags", 0, 130, "40M", A[129:169], quals(40),
         "\tXB:B:c,1,-2,3\tXS:B:S,1,2\tXF:f:1.5\tXH:H:1AE3\tXA:A:q\tXZ:Z:"),
        ("x_mate", 1 | 16 | 64, 140, "40M", A[139:179], quals(40), ""),
        ("x_dup", 1024 | 512, 150, "40M", A[149:189], quals(40), ""),
        ("x_sechard", 256, 160, "10H30M10H", "*", "*", ""),
        ("x_secskip", 256 | 16, 165, "5S10M30N10M2D10M5S", "*", "*", ""),
        ("x_supp", 2048, 170, "20H20M", "*", "*", ""),
        ("x_alln", 0, 180, "30M", "N" * 30, quals(30), ""),
        ("x_unmapped", 4, 300, "*", "*", "*", "")]:
    mate = ("ctgB", 100) if name == "x_mate" else ("*", 0)
    records.append((0, pos, "%s\t%d\tctgA\t%d\t%d\t%s\t%s\t%d\t0\t%s\t%s%s" %
                    (name, flag, pos, 0 if flag & 4 else 30, cigar, mate[0], mate[1], seq, qual, tags)))

records.sort(key=lambda r: (r[0], r[1]))
with open(out + ".sam", "w") as f:
    f.write("@HD\tVN:1.6\tSO:coordinate\n")
    for name, length in lengths.items():
        f.write("@SQ\tSN:%s\tLN:%d\n" % (name, length))
    f.write("@RG\tID:grp1\tSM:s1\n@RG\tID:grp2\tSM:s1\n")
    f.write("@PG\tID:aligner\tPN:aligner\n")
    # Every record in a read group, as the callers need them.
    for _, _, line in records:
        f.write(line + "\tRG:Z:grp%d\n" % rng.randint(1, 2))
    # Unplaced unmapped reads, one without bases.
    for k in range(6):
        seq = "".join(rng.choice("ACGTN") for _ in range(40))
        f.write("u%02d\t4\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\tRG:Z:grp1\n" % (k, seq, quals(40) if k % 2 else "*"))
    f.write("u99\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*\tRG:Z:grp2\n")
