#!/usr/bin/env python3
"""Writes the record-shapes fixture into the directory given as argument:
the same simulated tumor and normal reads spelled in every way the SAM/BAM
format allows, and records it forbids, for runs of every algorithm.

ref.fa (+ .fai, .dict):
  chrA (14,000 bases) in lanes of 1,000 bases, each with its own planted
      variants and, in respelled.bam, its own spelling (LANES below);
  chrB (6,000 bases): plain reads; reads that hang off its start and its end;
  chrL (36,000 bases): no short reads; the ultra-long reads of baseless.bam.
Samples: read groups T (sample TUMOR) and N (sample NORMAL), 2x100 pairs at
about 20x each, one library per sample; somatic SNVs in TUMOR only.

plain.bam        the reads, spelled as an aligner usually writes them.
respelled.bam    the same alignments spelled otherwise, lane by lane: zero-length
                 elements, P elements, repeated elements, =/X runs, "=" bases
                 and leading or trailing deletions and insertions. Every
                 algorithm must find in it what it finds in plain.bam.
baseless.bam     plain.bam and further records stored without bases (SEQ "*"):
                 whole pairs, secondary and supplementary records, and on chrL
                 an ultra-long read (70,002 operations, BAM placeholder
                 0S<length>N with a CG tag, as samtools writes it). No base
                 evidence comes from them; they count where reads count
                 without their bases.
counted.bam      plain.bam and records of unusual but valid shapes that count
                 as themselves, each away from every planted variant: reads of
                 one base, adjacent insertion and deletion, N elements in DNA
                 reads, a pair with TLEN 2,147,483,647, soft clips hanging off
                 chrB's start, reads running past chrB's end, a placeholder
                 CIGAR whose CG tag does not fit it (kept as it is).
unpaired.bam     plain.bam with every third pair as two reads of one segment
                 (0x1 clear), most without mate fields.
unpaired_stale.bam  the same with those reads' other pair bits still set (0x2,
                 0x8, 0x20, 0x40, 0x80), which mean nothing without 0x1. Every
                 algorithm must find in it what it finds in unpaired.bam.
*.cram           each of the four as CRAM (samtools, against ref.fa).
bad_*.bam        plain.bam with one record or header line the format forbids
                 (INVALID below); a run must refuse each, naming the file and
                 the read or name.
known.vcf.gz     the planted germline variants (+ .tbi), for known sites.
population.vcf.gz  the germline SNPs with a CEU={A=0.3,B} frequency (+ .tbi).
truth.vcf        every planted variant with the samples' genotypes (also
                 bgzipped, + .tbi).
targets.interval_list, targets.bed  capture targets over chrA and chrB.
tiles.bed, tiles.tn.tsv, tiles.seg.tsv  TNcnv's intervals (500-base tiles of
                 chrA and chrB), tangent-normalised copy ratios and segments.
shapes.tsv       the table: label, file, class, where, what; one line per shape.

Deterministic: the same files for the same script.
"""
import os
import random
import struct
import subprocess
import sys
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(20261219)
L = 100
DEPTH = 20


def path(name):
    return os.path.join(out, name)


def random_seq(n):
    return "".join(rng.choice("ACGT") for _ in range(n))


CONTIGS = [("chrA", 14000), ("chrB", 6000), ("chrL", 36000)]
REF = {name: random_seq(n) for name, n in CONTIGS}
ORDER = {name: i for i, (name, _) in enumerate(CONTIGS)}
COMP = str.maketrans("ACGTN", "TGCAN")

# --- lanes of chrA: how respelled.bam spells the reads that start in them ------
LANES = [
    ("plain", "as plain.bam"),
    ("zero_length", "zero-length elements: 0M before, 0S0I0D inside and 0S after the match"),
    ("padding", "P elements between matches and inside insertions"),
    ("repeated", "adjacent elements of one kind: 40M60M, 2D1D, 1I2I"),
    ("eqx", "matches spelled as =/X runs beside M (minimap2 --eqx and mixed)"),
    ("equal_bases", "bases equal to the reference stored as \"=\" (samtools calmd -e)"),
    ("edge_deletions", "leading and trailing deletions"),
    ("plain", "as plain.bam"),
    ("baseless", "as plain.bam; baseless.bam adds reads without bases here and everywhere"),
    ("counted", "as plain.bam; counted.bam adds its records here"),
    ("zero_length", "zero-length elements again, over an indel"),
    ("eqx", "=/X runs over the 4-base deletion that short reads miss"),
    ("plain", "as plain.bam"),
    ("plain", "as plain.bam"),
]
LANE = 1000


def lane_of(contig, pos):
    return LANES[pos // LANE][0] if contig == "chrA" else "plain"


# --- planted variants --------------------------------------------------------
# (contig, pos, ref, alt, normal genotype, tumor genotype); a somatic SNV has
# normal genotype (0, 0) and tumor (0, 1) at a lower allele fraction.
variants = []
taken = set()


def plant(contig, pos, ref_len, alt, gn, gt):
    span = range(pos - 15, pos + ref_len + 15)
    if any((contig, p) in taken for p in span):
        return False
    ref = REF[contig][pos:pos + ref_len]
    variants.append((contig, pos, ref, alt, gn, gt))
    taken.update((contig, p) for p in span)
    return True


def other_base(b):
    return rng.choice([x for x in "ACGT" if x != b])


for lane in range(len(LANES)):
    base = lane * LANE
    if LANES[lane][0] == "counted":
        continue  # the counted records lie away from every variant
    # Two germline het SNPs, one hom-alt SNP, one het indel, one somatic SNV.
    for kind in ("het", "het", "hom", "indel", "somatic"):
        for _ in range(100):
            pos = rng.randrange(base + 120, base + LANE - 120)
            if kind == "indel":
                if rng.random() < 0.5:
                    d = rng.randint(1, 3)
                    if REF["chrA"][pos] == REF["chrA"][pos + d]:
                        continue
                    if plant("chrA", pos, d + 1, REF["chrA"][pos], (0, 1), (0, 1)):
                        break
                else:
                    ins = random_seq(rng.randint(1, 3))
                    if ins[-1] == REF["chrA"][pos] or ins[0] == REF["chrA"][pos + 1]:
                        continue
                    if plant("chrA", pos, 1, REF["chrA"][pos] + ins, (0, 1), (0, 1)):
                        break
            else:
                gn = {"het": (0, 1), "hom": (1, 1), "somatic": (0, 0)}[kind]
                gt = {"het": (0, 1), "hom": (1, 1), "somatic": (0, 2)}[kind]
                if plant("chrA", pos, 1, other_base(REF["chrA"][pos]), gn, gt):
                    break
# The 4-base deletion of lane 11 that short reads ending near it miss.
DEL4 = None
for _ in range(200):
    pos = rng.randrange(11 * LANE + 300, 11 * LANE + 700)
    if REF["chrA"][pos] != REF["chrA"][pos + 4] and plant("chrA", pos, 5, REF["chrA"][pos], (1, 1), (1, 1)):
        DEL4 = pos
        break
assert DEL4 is not None
for _ in range(4):
    for _ in range(100):
        pos = rng.randrange(300, 5700)
        if plant("chrB", pos, 1, other_base(REF["chrB"][pos]), (0, 1), (0, 1)):
            break
variants.sort(key=lambda v: (ORDER[v[0]], v[1]))


def haplotype(contig, sample, h):
    """Bases of haplotype h of a sample and, per base, its reference position
    (-1 inside an insertion). Tumor haplotype 2 is haplotype 1 with the
    somatic SNVs."""
    ref = REF[contig]
    by_pos = {}
    for c, pos, r, alt, gn, gt in variants:
        if c != contig:
            continue
        g = gt if sample == "T" else gn
        carried = g[min(h, 1)] == 1 or (h == 2 and g[1] == 2) or (h == 2 and g[1] == 1)
        if carried:
            by_pos[pos] = (r, alt)
    seq, refpos = [], []
    i = 0
    while i < len(ref):
        v = by_pos.get(i)
        if v is None:
            seq.append(ref[i])
            refpos.append(i)
            i += 1
            continue
        r, alt = v
        seq.append(alt[0])
        refpos.append(i)
        for b in alt[1:]:
            seq.append(b)
            refpos.append(-1)
        i += len(r)
    return "".join(seq), refpos


def ops_of(refpos):
    """Start and CIGAR elements [op, length] of a read over these haplotype
    bases; an insertion at either end is soft-clipped, as aligners write it."""
    ops, last = [], None
    for r in refpos:
        if r < 0:
            op = "I"
        else:
            if last is not None and r > last + 1:
                ops.append(["D", r - last - 1])
            op = "M"
            last = r
        if ops and ops[-1][0] == op:
            ops[-1][1] += 1
        else:
            ops.append([op, 1])
    for end in (0, -1):
        if ops[end][0] == "I":
            ops[end][0] = "S"
    return next(r for r in refpos if r >= 0), ops


def cigar_text(ops):
    return "".join(f"{n}{op}" for op, n in ops)


def ref_span(ops):
    return sum(n for op, n in ops if op in "MDN=X")


def quals(n):
    return [rng.randint(2, 12) if rng.random() < 0.03 else rng.randint(22, 40) for _ in range(n)]


def sequenced(seq, q):
    s = list(seq)
    for i in range(len(s)):
        if rng.random() < 0.002 or (q[i] < 13 and rng.random() < 0.3):
            s[i] = other_base(s[i])
    return "".join(s)


def qtext(q):
    return "".join(chr(33 + x) for x in q)


class Rec:
    """One SAM record; `ops` as [op, length] pairs, or None for "*"."""

    def __init__(self, name, flag, contig, pos, mapq, ops, mcontig, mpos, tlen, seq, qual, tags):
        self.name, self.flag, self.contig, self.pos, self.mapq = name, flag, contig, pos, mapq
        self.ops, self.mcontig, self.mpos, self.tlen = ops, mcontig, mpos, tlen
        self.seq, self.qual, self.tags = seq, qual, list(tags)

    def copy(self):
        r = Rec(self.name, self.flag, self.contig, self.pos, self.mapq, [list(o) for o in self.ops] if self.ops else None,
                self.mcontig, self.mpos, self.tlen, self.seq, self.qual, self.tags)
        return r

    def sam(self):
        cig = cigar_text(self.ops) if self.ops else "*"
        mc = "=" if self.mcontig == self.contig and self.contig != "*" else self.mcontig
        fields = [self.name, str(self.flag), self.contig, str(self.pos + 1), str(self.mapq), cig, mc,
                  str(self.mpos + 1), str(self.tlen), self.seq, self.qual] + self.tags
        return "\t".join(fields)

    def key(self):
        return (ORDER.get(self.contig, 99), self.pos, self.flag & 0x10, self.name, self.flag)


# --- the reads -----------------------------------------------------------------
reads = []  # Rec, both mates of every pair
pair_no = 0
for sample in ("N", "T"):
    for contig, length in CONTIGS:
        if contig == "chrL":
            continue
        haps = [haplotype(contig, sample, h) for h in range(3)]
        for _ in range(length * DEPTH // (2 * L)):
            h = rng.randrange(2)
            if sample == "T" and h == 1 and rng.random() < 0.8:
                h = 2  # the somatic SNVs at about 40 % of the tumor's reads
            hseq, hpos = haps[h]
            frag = rng.randint(180, 320)
            f = rng.randrange(0, len(hseq) - frag - 1)
            r1, r2 = hpos[f:f + L], hpos[f + frag - L:f + frag]
            if all(p < 0 for p in r1) or all(p < 0 for p in r2):
                continue
            pos1, ops1 = ops_of(r1)
            pos2, ops2 = ops_of(r2)
            s1, s2 = hseq[f:f + L], hseq[f + frag - L:f + frag]
            q1, q2 = quals(L), quals(L)
            s1, s2 = sequenced(s1, q1), sequenced(s2, q2)
            end2 = pos2 + ref_span(ops2)
            tlen = end2 - pos1
            pair_no += 1
            name = f"{sample}{pair_no}"
            mapq = 0 if rng.random() < 0.02 else 60
            # Forward first mate, reverse second (or the other way round).
            if rng.random() < 0.5:
                fl1, fl2 = 99, 147
            else:
                fl1, fl2 = 163, 83
            tags = [f"RG:Z:{sample}"]
            reads.append(Rec(name, fl1, contig, pos1, mapq, ops1, contig, pos2, tlen, s1, qtext(q1), tags))
            reads.append(Rec(name, fl2, contig, pos2, mapq, ops2, contig, pos1, -tlen, s2, qtext(q2), tags))
# A few PCR duplicates per sample, so that duplicate marking has work.
by_name = {}
for r in reads:
    by_name.setdefault(r.name, []).append(r)
names = sorted(by_name, key=lambda n: (n[0], int(n[1:])))
for n in names[::37]:
    for r in by_name[n]:
        d = r.copy()
        d.name = n + "d"
        d.qual = qtext([max(2, ord(c) - 33 - 5) for c in r.qual])
        reads.append(d)

# Reads with 12 bases or fewer on one side of DEL4 are placed without it, as
# an aligner does: those bases as mismatches. The Realigner moves them.
for r in reads:
    if r.contig != "chrA" or r.ops is None:
        continue
    ops = r.ops
    if len(ops) == 3 and ops[1] == ["D", 4] and r.pos + ops[0][1] == DEL4 + 1:
        if ops[2][1] <= 12:
            r.ops = [["M", ops[0][1] + ops[2][1]]]
        elif ops[0][1] <= 12:
            r.ops = [["M", ops[0][1] + ops[2][1]]]
            r.pos += 4



def mates_follow(recs):
    """Each record's PNEXT where its mate now lies, and the order."""
    firsts = {(x.name, x.flag & 0xC0): x for x in recs}
    for x in recs:
        mate = firsts.get((x.name, (x.flag & 0xC0) ^ 0xC0))
        if mate is not None:
            x.mpos = mate.pos
    recs.sort(key=Rec.key)


plain = list(reads)
mates_follow(plain)


# --- respelled.bam -------------------------------------------------------------
def respell(r):
    """The same alignment in the lane's spelling (a copy), or r itself."""
    lane = lane_of(r.contig, r.pos)
    if lane in ("plain", "baseless", "counted") or r.ops is None:
        return r
    s = r.copy()
    ops = s.ops
    m = [i for i, (op, n) in enumerate(ops) if op == "M" and n >= 4]
    if lane == "zero_length":
        i = rng.choice(m)
        a = rng.randint(1, ops[i][1] - 1)
        ops[i:i + 1] = [["M", a], ["M", 0], ["M", ops[i][1] - a]]
        if rng.random() < 0.5:
            ops.insert(0, ["M", 0])
        else:
            ops.insert(0, ["S", 0])
            ops.append(["S", 0])
        j = rng.choice([k for k, (op, n) in enumerate(ops) if op == "M" and n >= 2])
        b = ops[j][1] // 2
        ops[j:j + 1] = [["M", b], ["I", 0], ["D", 0], ["M", ops[j][1] - b]]
    elif lane == "padding":
        i = rng.choice(m)
        a = rng.randint(1, ops[i][1] - 1)
        ops[i:i + 1] = [["M", a], ["P", 2], ["M", ops[i][1] - a]]
        for k, (op, n) in enumerate(ops):
            if op == "I" and n >= 2:
                ops[k:k + 1] = [["I", 1], ["P", 1], ["I", n - 1]]
                break
    elif lane == "repeated":
        i = rng.choice(m)
        a = rng.randint(1, ops[i][1] - 1)
        ops[i:i + 1] = [["M", a], ["M", ops[i][1] - a]]
        for k, (op, n) in enumerate(ops):
            if op in "ID" and n >= 2:
                ops[k:k + 1] = [[op, 1], [op, n - 1]]
                break
    elif lane == "eqx":
        # Every other read wholly as =/X; the rest as a run of = then M.
        ref = REF[r.contig]
        new, q, p = [], 0, s.pos
        whole = rng.random() < 0.5
        for op, n in ops:
            if op != "M":
                new.append([op, n])
                if op in "IS":
                    q += n
                if op == "D":
                    p += n
                continue
            if not whole:
                a = rng.randint(1, n - 1) if n > 1 else n
                new.append(["=" if all(s.seq[q + k] == ref[p + k] for k in range(a)) else "M", a])
                if n - a:
                    new.append(["M", n - a])
            else:
                for k in range(n):
                    e = "=" if s.seq[q + k] == ref[p + k] else "X"
                    if new and new[-1][0] == e:
                        new[-1][1] += 1
                    else:
                        new.append([e, 1])
            q += n
            p += n
        s.ops = new
    elif lane == "equal_bases":
        ref = REF[r.contig]
        seq, q, p = list(s.seq), 0, s.pos
        for op, n in ops:
            if op == "M":
                for k in range(n):
                    if seq[q + k] == ref[p + k]:
                        seq[q + k] = "="
            if op in "MIS":
                q += n
            if op in "MD":
                p += n
        s.seq = "".join(seq)
    elif lane == "edge_deletions":
        # Half the reads get a leading or trailing deletion (an aligner would
        # not write one, but the format allows it), a leading one starting the
        # read that many bases earlier. It is evidence of nothing.
        if rng.random() < 0.5 or ops[0][0] != "M" or ops[-1][0] != "M":
            return r
        # A leading one moves the read's POS, which its mate knows only as
        # stored (PNEXT): only a read that lies apart from its mate gets
        # one, so that no pair's overlap depends on it.
        mate = mates.get((r.name, (r.flag & 0xC0) ^ 0xC0))
        apart = mate is not None and (mate.pos + ref_span(mate.ops) + 5 < r.pos or r.pos + ref_span(r.ops) + 5 < mate.pos)
        if rng.random() < 0.5 and s.pos >= 5 and apart:
            ops.insert(0, ["D", 5])
            s.pos -= 5
        else:
            ops.append(["D", 4])
    return s


mates = {(x.name, x.flag & 0xC0): x for x in plain}
# Copies throughout: plain's records stay as they are.
respelled = [s if s is not r else r.copy() for r, s in ((r, respell(r)) for r in plain)]
# Leading deletions moved the starts of some reads: their mates' PNEXT and
# the order follow.
mates_follow(respelled)

# --- baseless.bam: reads stored without bases ----------------------------------
baseless_extra = []
k = 0
for r in plain:
    if r.contig == "chrL" or not (r.flag & 0x40):
        continue
    k += 1
    if k % 5 >= 3:
        continue
    # Three of every five pairs again as a pair without bases, on other
    # haplotype positions: had their bases been read, they would give
    # evidence of nothing that is there.
    mates = [x for x in by_name.get(r.name, []) if x.contig == r.contig]
    if len(mates) != 2:
        continue
    shift = rng.randint(-40, 40)
    for x in mates:
        y = x.copy()
        y.name = "nb" + x.name
        y.pos = max(0, x.pos + shift)
        y.mpos = max(0, x.mpos + shift)
        y.seq, y.qual = "*", "*"
        baseless_extra.append(y)
# Secondary and supplementary records without bases of some plain reads, as
# minimap2 writes them, with short CIGARs that do not have the read's length.
for i, r in enumerate(plain[::53]):
    if r.contig == "chrL" or r.ops is None:
        continue
    y = r.copy()
    y.flag = (r.flag & ~0x400) | (0x100 if i % 2 == 0 else 0x800)
    y.pos = min(REF[r.contig].__len__() - 200, r.pos + rng.randint(500, 1500))
    y.ops = [["S", 20], ["M", 60], ["H", 20]] if i % 3 == 0 else [["M", 40], ["I", 2], ["M", 30]]
    y.seq, y.qual = "*", "*"
    baseless_extra.append(y)
# The ultra-long reads of chrL: 5S, then 35,000 times 1M1I, then 10M (70,002
# operations), one without bases and one with them, both forward.
LONG_PAIRS = 35000
LONG_POS = 500
long_ops = [["S", 5]] + [["M", 1], ["I", 1]] * LONG_PAIRS + [["M", 10]]
long_ref = REF["chrL"]
long_seq = "TTTTT" + "".join(long_ref[LONG_POS + i] + "ACGT"[i % 4] for i in range(LONG_PAIRS)) + \
    long_ref[LONG_POS + LONG_PAIRS:LONG_POS + LONG_PAIRS + 10]
baseless_extra.append(Rec("long_nobases", 0, "chrL", LONG_POS, 60, long_ops, "*", -1, 0, "*", "*", ["RG:Z:T"]))
baseless_extra.append(Rec("long_bases", 0, "chrL", LONG_POS + 100, 60, long_ops, "*", -1, 0, long_seq,
                          "I" * len(long_seq), ["RG:Z:T"]))
baseless = sorted(plain + baseless_extra, key=Rec.key)

# --- counted.bam: valid records that count as themselves ------------------------
counted_extra = []
cl = 9 * LANE  # lane 9 of chrA, away from its variants
free = [p for p in range(cl + 50, cl + LANE - 150) if all(
    abs(p - v[1]) > 130 for v in variants if v[0] == "chrA")]
ref = REF["chrA"]


def ref_read(name, flag, pos, ops, contig="chrA", tags=("RG:Z:N",)):
    q = 0
    seq = []
    p = pos
    for op, n in ops:
        if op in "M=X":
            seq.append(REF[contig][p:p + n])
            p += n
        elif op in "IS":
            seq.append(random_seq(n))
        elif op in "DN":
            p += n
    seq = "".join(seq)
    return Rec(name, flag, contig, pos, 60, ops, "*", -1, 0, seq, "I" * len(seq), list(tags))


for j in range(4):
    p = free[j * 7]
    counted_extra.append(ref_read(f"one_base{j}", 0 if j % 2 == 0 else 16, p, [["M", 1]]))
p = free[60]
counted_extra.append(ref_read("ins_del", 0, p, [["M", 50], ["I", 2], ["D", 3], ["M", 48]]))
counted_extra.append(ref_read("del_ins", 16, p + 10, [["M", 40], ["D", 3], ["I", 2], ["M", 58]]))
p = free[120]
counted_extra.append(ref_read("dna_skip", 0, p, [["M", 30], ["N", 200], ["M", 70]]))
# Insertions at a read's ends: one leading, one trailing, one after a clip.
p = free[160]
counted_extra.append(ref_read("edge_ins0", 0, p, [["I", 3], ["M", 97]]))
counted_extra.append(ref_read("edge_ins1", 16, p + 20, [["M", 96], ["I", 4]]))
counted_extra.append(ref_read("edge_ins2", 0, p + 40, [["S", 5], ["I", 2], ["M", 93]]))
# A pair whose TLEN is the largest the field holds.
p = free[200]
a = ref_read("huge_tlen", 99, p, [["M", 100]])
b = ref_read("huge_tlen", 147, p + 150, [["M", 100]])
a.mcontig, a.mpos, a.tlen = "chrA", b.pos, 2147483647
b.mcontig, b.mpos, b.tlen = "chrA", a.pos, -2147483647
counted_extra += [a, b]
# Soft clips hanging off chrB's start (unclipped start below 0), both strands.
for j, (pos, clip) in enumerate(((0, 20), (3, 30), (0, 50))):
    counted_extra.append(ref_read(f"clip_start{j}", 16 if j == 1 else 0, pos, [["S", clip], ["M", L - clip]],
                                  contig="chrB"))
# Reads running past chrB's end: their alignment starts inside it.
lb = len(REF["chrB"])
for j, over in enumerate((10, 60)):
    rd = ref_read(f"past_end{j}", 0 if j == 0 else 16, lb - (L - over), [["M", L]], contig="chrB")
    rd.seq = rd.seq + random_seq(L - len(rd.seq))
    rd.qual = "I" * L
    counted_extra.append(rd)
# A read whose mate is placed past chrB's end, as files cut out of a whole
# genome keep their mates' positions: kept, its mate's place no evidence.
p = free[250]
mp = ref_read("mate_past_end", 0x1 | 0x20 | 0x40, p, [["M", L]])
mp.mcontig, mp.mpos, mp.tlen = "chrB", len(REF["chrB"]) + 500, 0
counted_extra.append(mp)
# A placeholder CIGAR whose CG tag does not fit it: 100S50N with CG holding
# one 100M (1600 = 100 << 4). Not a long CIGAR: kept as it stands.
p = free[300]
ph = ref_read("cg_mismatch", 0, p, [["S", 100], ["N", 50]])
ph.seq = ref[p:p + 100]
ph.qual = "I" * 100
ph.tags.append("CG:B:I,1600")
counted_extra.append(ph)
counted = sorted(plain + counted_extra, key=Rec.key)


# --- iupac.bam and iupac_n.bam: bases stored as IUPAC codes, and as N ---------
def query_index(r, at):
    """The query offset of r's base aligned to reference position `at`, or None."""
    q, p = 0, r.pos
    for op, n in r.ops or []:
        if op in "M=X":
            if p <= at < p + n:
                return q + at - p
            q += n
            p += n
        elif op in "IS":
            q += n
        elif op in "DN":
            p += n
    return None


IUPAC = "RYMKSWBDHV"
# A homozygous SNP of a plain lane: nearly half its reads hold an IUPAC code
# there. Read as N, they give no evidence, and the site stays 1/1.
HOM_SITE = next(v for v in variants if v[0] == "chrA" and lane_of("chrA", v[1]) == "plain" and v[1] >= 12 * LANE
                and v[4] == (1, 1) and len(v[2]) == 1 and len(v[3]) == 1)
IUPAC_LANE = 13 * LANE  # and one base in 50 of the reads that start in lane 13
iupac, iupac_n = [], []
for r in plain:
    codes = {}
    if r.contig == "chrA" and r.seq != "*":
        k = query_index(r, HOM_SITE[1])
        if k is not None and r.seq[k] == HOM_SITE[3] and rng.random() < 0.45:
            codes[k] = rng.choice(IUPAC)
        if IUPAC_LANE <= r.pos < IUPAC_LANE + LANE:
            for k in range(len(r.seq)):
                if rng.random() < 0.02:
                    codes[k] = rng.choice(IUPAC)
    if not codes:
        iupac.append(r)
        iupac_n.append(r)
        continue
    a, b = r.copy(), r.copy()
    sa, sb = list(a.seq), list(b.seq)
    for k, c in codes.items():
        sa[k], sb[k] = c, "N"
    a.seq, b.seq = "".join(sa), "".join(sb)
    iupac.append(a)
    iupac_n.append(b)

# --- noref.bam: mapped reads that place no reference base ------------------------
# 150I and 75S75I (Picard accepts both): one of each on the first base of a
# window (chrA:9001), one inside it. They count where reads count; the
# writers keep them.
noref_extra = []
for name, flag, pos, ops in (("noref_ins", 0, cl, [["I", 150]]), ("noref_clip_ins", 16, cl, [["S", 75], ["I", 75]]),
                             ("noref_mid", 0, cl + 437, [["I", 150]])):
    noref_extra.append(Rec(name, flag, "chrA", pos, 60, ops, "*", -1, 0, random_seq(150), "I" * 150, ["RG:Z:N"]))
noref = sorted(plain + noref_extra, key=Rec.key)


# --- unpaired.bam and unpaired_stale.bam: reads of one segment --------------------
# Every third pair of plain.bam (its duplicate copy with it) as two reads of
# one segment each (0x1 clear), named apart; most without mate fields
# (RNEXT "*", PNEXT 0, TLEN 0), one in ten keeping its pair's, as a tool that
# cleared only 0x1 leaves them. unpaired_stale.bam holds the same records with
# the pair's other bits still set (0x2, 0x20, 0x40 or 0x80, and 0x8 on one in
# four), which mean nothing without 0x1 (SAM 1.4): every algorithm finds in it
# what it finds in unpaired.bam, and every writer keeps its flags.
PAIR_ONLY = 0x2 | 0x8 | 0x20 | 0x40 | 0x80
unpaired, unpaired_stale = [], []
for r in plain:
    number = int(r.name[1:].rstrip("d"))
    if number % 3:
        unpaired.append(r)
        unpaired_stale.append(r)
        continue
    a = r.copy()
    a.name = f"{r.name}.{1 if r.flag & 0x40 else 2}"
    if number % 30:
        a.mcontig, a.mpos, a.tlen = "*", -1, 0
    b = a.copy()
    a.flag = r.flag & ~(0x1 | PAIR_ONLY)
    b.flag = (r.flag & ~0x1) | (0x8 if number % 4 == 0 else 0)
    unpaired.append(a)
    unpaired_stale.append(b)
unpaired.sort(key=Rec.key)
unpaired_stale.sort(key=Rec.key)


# --- invalid records -------------------------------------------------------------
def invalid_sets():
    """(label, records, header contigs, what the run must name)"""
    base_contigs = [(n, l) for n, l in CONTIGS]
    pick = next(r for r in plain if r.contig == "chrA" and r.pos > 5000 and r.ops == [["M", L]])
    sets = []
    r = pick.copy()
    r.name = "bad_qlen"
    r.ops = [["M", L - 10]]
    sets.append(("qlen", [r], base_contigs, "bad_qlen"))
    r = pick.copy()
    r.name = "bad_nocigar"
    r.ops = None
    r.flag = 0
    r.mcontig, r.mpos, r.tlen = "*", -1, 0
    sets.append(("nocigar", [r], base_contigs, "bad_nocigar"))
    r = pick.copy()
    r.name = "bad_back"
    r.ops = [["M", 60], ["B", 5], ["M", 40]]
    r.flag = 0
    r.mcontig, r.mpos, r.tlen = "*", -1, 0
    sets.append(("back", [r], base_contigs, "bad_back"))
    r = pick.copy()
    r.name = "bad_pos"
    r.contig = "chrB"
    r.pos = len(REF["chrB"]) + 100
    r.flag = 0
    r.mcontig, r.mpos, r.tlen = "*", -1, 0
    sets.append(("pos", [r], base_contigs, "bad_pos"))
    # Clips inside a CIGAR (SAM 1.4.6: H only first or last, S only at the
    # ends or beside an end H), and a mapped read of clips alone.
    for label, ops in (("soft_inside", [["M", 70], ["S", 10], ["M", 70]]),
                       ("hard_inside", [["M", 70], ["H", 5], ["M", 75]]),
                       ("hard_after_soft", [["S", 5], ["H", 5], ["M", 140]]),
                       ("only_clips", [["S", 150]])):
        r = pick.copy()
        r.name = "bad_" + label
        r.ops = ops
        r.flag = 0
        r.mcontig, r.mpos, r.tlen = "*", -1, 0
        qlen = sum(n for op, n in ops if op in "MIS=X")
        r.seq = ref[r.pos:r.pos + qlen]
        r.qual = "I" * qlen
        sets.append((label, [r], base_contigs, r.name))
    # A mapped read (flag 0x4 clear) placed on no contig: among the unplaced.
    r = pick.copy()
    r.name = "bad_mapped_nowhere"
    r.flag = 0
    r.contig, r.pos, r.mcontig, r.mpos, r.tlen = "*", -1, "*", -1, 0
    sets.append(("mapped_nowhere", [r], base_contigs, r.name))
    # A read that names chrA but no position (POS 0), mapped: it sorts
    # before chrA's first base.
    r = pick.copy()
    r.name = "bad_no_position"
    r.flag = 0
    r.pos, r.mcontig, r.mpos, r.tlen = -1, "*", -1, 0
    sets.append(("no_position", [r], base_contigs, r.name))
    # A name with a control byte, and a base quality past 93.
    r = pick.copy()
    r.name = "bad\x01name"
    sets.append(("name", [r], base_contigs, "bad\\x01name"))
    r = pick.copy()
    r.name = "bad_quality"
    r.qual = r.qual[:50] + chr(33 + 94) + r.qual[51:]
    sets.append(("quality", [r], base_contigs, r.name))
    # Under SO:coordinate, reads without a contig before the placed ones:
    # first in the file, or between chrA and chrB.
    unplaced = []
    for k, x in enumerate(r for r in plain if r.contig == "chrB" and r.flag & 0x40):
        if k == 20:
            break
        u = x.copy()
        u.name, u.flag = f"unplaced{k}", 0x4
        u.contig, u.pos, u.mcontig, u.mpos, u.tlen, u.ops = "*", -1, "*", -1, 0, None
        unplaced.append(u)
    sets.append(("unplaced_first", unplaced, base_contigs, "unplaced0"))
    first_b = next(r for r in plain if r.contig == "chrB")
    sets.append(("unplaced_between", unplaced, base_contigs, first_b.name))
    # A header naming chrB twice, with one length; reads on both.
    sets.append(("dup_contig", [], base_contigs[:2] + [("chrB", len(REF["chrB"]))] + base_contigs[2:], "chrB"))
    # An @SQ line without its length (the binary header has it).
    sets.append(("sq_no_length", [], base_contigs, "chrB"))
    return sets


# --- writing ---------------------------------------------------------------------
RG_LINES = "@RG\tID:N\tSM:NORMAL\tLB:libN\tPL:ILLUMINA\n@RG\tID:T\tSM:TUMOR\tLB:libT\tPL:ILLUMINA\n"


def header_text(contigs):
    text = "@HD\tVN:1.6\tSO:coordinate\n"
    for n, l in contigs:
        text += f"@SQ\tSN:{n}\tLN:{l}\n"
    return text + RG_LINES


def write_bam(name, recs, contigs=None):
    """Through samtools, which writes long CIGARs as it does for every user."""
    contigs = contigs or CONTIGS
    sam = path(name + ".sam")
    with open(sam, "w") as f:
        f.write(header_text(contigs))
        for r in recs:
            f.write(r.sam() + "\n")
    bam = path(name + ".bam")
    subprocess.run(["samtools", "view", "--no-PG", "-b", "-o", bam, sam], check=True)
    subprocess.run(["samtools", "index", bam], check=True)
    os.remove(sam)
    return bam


BGZF_CHUNK = 0xff00
BGZF_EOF = bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")


def bgzf_blocks(data):
    """The BGZF blocks of `data` (BGZF_CHUNK bytes each) with the end-of-file
    block, and the compressed offset of each block."""
    out, starts = bytearray(), []
    for i in range(0, len(data), BGZF_CHUNK):
        chunk = data[i:i + BGZF_CHUNK]
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        z = c.compress(chunk) + c.flush()
        starts.append(len(out))
        out += struct.pack("<4BI2BH2BHH", 31, 139, 8, 4, 0, 0, 255, 6, 66, 67, 2, len(z) + 25)
        out += z + struct.pack("<II", zlib.crc32(chunk) & 0xffffffff, len(chunk))
    starts.append(len(out))
    return bytes(out) + BGZF_EOF, starts


def reg2bin(beg, end):
    end -= 1
    for shift, off in ((14, 4681), (17, 585), (20, 73), (23, 9), (26, 1)):
        if beg >> shift == end >> shift:
            return off + (beg >> shift)
    return 0


def raw_bam(name, recs, contigs, text=None, with_spans=True):
    """Written byte by byte, for what samtools refuses to write as it stands (a
    header that names a contig twice, a CIGAR whose query length is not
    SEQ's, a mapped read without CIGAR). Its index has each contig's span and
    read count (the pseudo-bin) unless `with_spans` is false, as older indexes lack
    them."""
    text = (text or header_text(contigs)).encode()
    body = bytearray(b"BAM\1" + struct.pack("<i", len(text)) + text + struct.pack("<i", len(contigs)))
    tids = {}
    for i, (n, l) in enumerate(contigs):
        tids.setdefault(n, i)
        body += struct.pack("<i", len(n) + 1) + n.encode() + b"\0" + struct.pack("<i", l)
    codes = {c: i for i, c in enumerate("=ACMGRSVTWYHKDBN")}
    spans = []  # per record: tid, start, end, and its offsets in `body`
    for r in recs:
        tid = tids.get(r.contig, -1) if r.contig != "*" else -1
        if getattr(r, "tid", None) is not None:
            tid = r.tid
        mtid = tid if r.mcontig == r.contig else tids.get(r.mcontig, -1)
        ops = r.ops or []
        cig = b"".join(struct.pack("<I", n << 4 | "MIDNSHP=XB".index(op)) for op, n in ops)
        seq = "" if r.seq == "*" else r.seq
        packed = bytearray((len(seq) + 1) // 2)
        for i, c in enumerate(seq):
            packed[i >> 1] |= codes[c] << (4 if i % 2 == 0 else 0)
        qual = bytes([0xff] * len(seq)) if r.qual == "*" else bytes(ord(c) - 33 for c in r.qual)
        aux = b""
        for t in r.tags:
            tag, typ, val = t.split(":", 2)
            assert typ == "Z"
            aux += tag.encode() + b"Z" + val.encode() + b"\0"
        end = r.pos + max(1, sum(n for op, n in ops if op in "MDN=X"))
        nm = r.name.encode() + b"\0"
        core = struct.pack("<iiBBHHHiiii", tid, r.pos, len(nm), r.mapq, reg2bin(r.pos, end), len(ops), r.flag,
                           len(seq), mtid, r.mpos, r.tlen)
        rec = core + nm + cig + bytes(packed) + qual + aux
        u0 = len(body)
        body += struct.pack("<i", len(rec)) + rec
        spans.append((tid, r.pos, end, u0, len(body)))
    blocks, starts = bgzf_blocks(bytes(body))
    bam = path(name + ".bam")
    with open(bam, "wb") as f:
        f.write(blocks)
    # Its .bai: samtools indexes none of these files.
    voff = lambda u: starts[u // BGZF_CHUNK] << 16 | u % BGZF_CHUNK
    refs = [({}, {}) for _ in contigs]  # per contig: bin -> chunks, 16 kb window -> first offset
    spans_of = [None] * len(contigs)  # per contig: first and last offset, reads (the pseudo-bin)
    for tid, beg, end, u0, u1 in spans:
        if tid < 0:
            continue
        a0, a1 = voff(u0), voff(u1)
        sp = spans_of[tid]
        spans_of[tid] = [a0, a1, 1] if sp is None else [min(sp[0], a0), max(sp[1], a1), sp[2] + 1]
        bins, windows = refs[tid]
        chunks = bins.setdefault(reg2bin(beg, end), [])
        a0, a1 = voff(u0), voff(u1)
        if chunks and chunks[-1][1] == a0:
            chunks[-1][1] = a1
        else:
            chunks.append([a0, a1])
        for w in range(beg >> 14, ((end - 1) >> 14) + 1):
            windows.setdefault(w, a0)
    bai = bytearray(b"BAI\1" + struct.pack("<i", len(contigs)))
    for (bins, windows), sp in zip(refs, spans_of):
        bai += struct.pack("<i", len(bins) + (sp is not None and with_spans))
        for bn in sorted(bins):
            bai += struct.pack("<Ii", bn, len(bins[bn]))
            for a0, a1 in bins[bn]:
                bai += struct.pack("<QQ", a0, a1)
        if sp is not None and with_spans:
            bai += struct.pack("<IiQQQQ", 37450, 2, sp[0], sp[1], sp[2], 0)
        n = max(windows) + 1 if windows else 0
        bai += struct.pack("<i", n)
        last = 0
        for w in range(n):
            last = windows.get(w, last)
            bai += struct.pack("<Q", last)
    bai += struct.pack("<Q", sum(1 for tid, *_ in spans if tid < 0))
    with open(bam + ".bai", "wb") as f:
        f.write(bai)
    return bam


for stem, recs in (("plain", plain), ("respelled", respelled), ("baseless", baseless), ("counted", counted),
                   ("iupac", iupac), ("iupac_n", iupac_n), ("noref", noref), ("unpaired", unpaired),
                   ("unpaired_stale", unpaired_stale)):
    write_bam(stem, recs)

with open(path("ref.fa"), "w") as f:
    for name, seq in REF.items():
        f.write(f">{name}\n")
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")
subprocess.run(["samtools", "faidx", path("ref.fa")], check=True)
subprocess.run(["samtools", "dict", "-o", path("ref.dict"), path("ref.fa")], check=True)
for stem in ("plain", "respelled", "baseless", "counted", "iupac", "iupac_n", "noref"):
    subprocess.run(["samtools", "view", "--no-PG", "-C", "-T", path("ref.fa"), "-o", path(stem + ".cram"),
                    path(stem + ".bam")], check=True)
    subprocess.run(["samtools", "index", path(stem + ".cram")], check=True)

invalid_rows = []
for label, extra, contigs, names in invalid_sets():
    stem = "bad_" + label
    if label == "dup_contig":
        # The second chrB holds reads too: those of the first, moved.
        recs = []
        for r in plain:
            y = r.copy()
            if r.contig == "chrB" and r.name.endswith(("1", "3", "5", "7", "9")):
                y.tid = 2
            recs.append(y)
        recs.sort(key=lambda y: (getattr(y, "tid", None) or ORDER[y.contig], y.pos))
        raw_bam(stem, recs, contigs)
        what = "chrB"
    elif label == "sq_no_length":
        raw_bam(stem, plain, contigs, header_text(contigs).replace("SN:chrB\tLN:6000", "SN:chrB"))
        what = "chrB"
    elif label in ("qlen", "nocigar", "name", "quality", "mapped_nowhere", "no_position"):
        raw_bam(stem, sorted(plain + extra, key=Rec.key), contigs)
        what = names
    elif label == "unplaced_first":
        raw_bam(stem, extra + plain, contigs, with_spans=False)
        what = names
    elif label == "unplaced_between":
        cut = next(k for k, r in enumerate(plain) if r.contig == "chrB")
        raw_bam(stem, plain[:cut] + extra + plain[cut:], contigs)
        what = names
    else:
        write_bam(stem, sorted(plain + extra, key=Rec.key), contigs)
        what = names
    invalid_rows.append((label, stem + ".bam", what))

# --- variant files ---------------------------------------------------------------
contig_lines = "".join(f"##contig=<ID={n},length={l}>\n" for n, l in CONTIGS)
with open(path("truth.vcf"), "w") as f:
    f.write("##fileformat=VCFv4.2\n" + contig_lines)
    f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tNORMAL\tTUMOR\n")
    for c, pos, r, alt, gn, gt in variants:
        g = lambda x: f"{x[0]}/{min(x[1], 1)}"
        f.write(f"{c}\t{pos + 1}\t.\t{r}\t{alt}\t.\tPASS\t.\tGT\t{g(gn)}\t{g(gt)}\n")
with open(path("known.vcf"), "w") as f:
    f.write("##fileformat=VCFv4.2\n" + contig_lines)
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    for k, (c, pos, r, alt, gn, gt) in enumerate(variants):
        if gn != (0, 0):
            f.write(f"{c}\t{pos + 1}\trs{k + 1}\t{r}\t{alt}\t.\t.\t.\n")
with open(path("population.vcf"), "w") as f:
    f.write("##fileformat=VCFv4.2\n" + contig_lines)
    f.write('##INFO=<ID=CEU,Number=.,Type=String,Description="Minor allele and frequency, major allele">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    for k, (c, pos, r, alt, gn, gt) in enumerate(variants):
        if len(r) == 1 and len(alt) == 1 and gn != (0, 0):
            f.write(f"{c}\t{pos + 1}\trs{k + 1}\t{r}\t{alt}\t.\t.\tCEU={{{alt}=0.30,{r}}}\n")
subprocess.run(["bgzip", "-k", "-f", path("truth.vcf")], check=True)
subprocess.run(["tabix", "-f", "-p", "vcf", path("truth.vcf.gz")], check=True)
for stem in ("known", "population"):
    subprocess.run(["bgzip", "-f", path(stem + ".vcf")], check=True)
    subprocess.run(["tabix", "-f", "-p", "vcf", path(stem + ".vcf.gz")], check=True)

# Capture targets: 150 bases every 400 on chrA and chrB.
targets = [(n, s, s + 150) for n, l in CONTIGS if n != "chrL" for s in range(100, l - 200, 400)]
with open(path("targets.bed"), "w") as f:
    for n, s, e in targets:
        f.write(f"{n}\t{s}\t{e}\t{n}_{s}\n")
with open(path("ref.dict")) as d, open(path("targets.interval_list"), "w") as f:
    f.write(d.read())
    for n, s, e in targets:
        f.write(f"{n}\t{s + 1}\t{e}\t+\t{n}_{s}\n")

# TNcnv's inputs over tiles of 500 bases on chrA and chrB, so that every
# lane's het SNPs are piled up: a tangent-normalised copy ratio per tile and
# one neutral segment per contig, made up for the tumor.
tiles = [(n, s, min(l, s + 500)) for n, l in CONTIGS if n != "chrL" for s in range(0, l, 500)]
with open(path("tiles.bed"), "w") as bed, open(path("tiles.tn.tsv"), "w") as tn:
    tn.write("contig\tstart\tstop\tname\tTUMOR\n")
    for i, (n, s, e) in enumerate(tiles):
        bed.write(f"{n}\t{s}\t{e}\t{n}_{s}\n")
        tn.write(f"{n}\t{s + 1}\t{e}\t{n}_{s}\t{1.0 + 0.01 * (i * 7 % 5 - 2.0):g}\n")
with open(path("tiles.seg.tsv"), "w") as seg:
    seg.write("Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n")
    for n, l in CONTIGS:
        if n != "chrL":
            seg.write(f"TUMOR\t{n}\t1\t{l}\t{sum(1 for t in tiles if t[0] == n)}\t0.000000\t0\n")

# --- the table -------------------------------------------------------------------
rows = [("label", "file", "class", "where", "what")]
for i, (lane, what) in enumerate(LANES):
    if lane in ("plain", "baseless", "counted"):
        continue
    rows.append((lane, "respelled.bam", "respelled", f"chrA:{i * LANE + 1}-{(i + 1) * LANE}", what))
rows.append(("baseless_pairs", "baseless.bam", "baseless", "chrA,chrB", "pairs nb*: SEQ and QUAL \"*\""))
rows.append(("baseless_secondary", "baseless.bam", "baseless", "chrA,chrB",
             "secondary and supplementary records without bases of plain reads"))
rows.append(("baseless_long", "baseless.bam", "baseless", f"chrL:{LONG_POS + 1}",
             "long_nobases: 70,002 operations without bases (placeholder 0SxN + CG); long_bases with them"))
for name, what in (("one_base", "reads of one base"), ("ins_del", "adjacent insertion and deletion"),
                   ("del_ins", "adjacent deletion and insertion"), ("dna_skip", "an N element in a DNA read"),
                   ("edge_ins", "insertions at a read's ends (3I97M, 96M4I, 5S2I93M)"),
                   ("huge_tlen", "a pair with TLEN 2147483647"), ("clip_start", "soft clips off chrB's start"),
                   ("past_end", "alignments running past chrB's end"),
                   ("mate_past_end", "a read whose mate is placed past chrB's end"),
                   ("cg_mismatch", "placeholder 100S50N whose CG (100M) does not fit it: kept")):
    where = next(f"{r.contig}:{r.pos + 1}" for r in counted_extra if r.name.startswith(name))
    rows.append((name, "counted.bam", "counted", where, what))
rows.append(("iupac", "iupac.bam", "read_as", f"chrA:{HOM_SITE[1] + 1},chrA:{IUPAC_LANE + 1}-{IUPAC_LANE + LANE}",
             "IUPAC codes in SEQ, read as N: every algorithm finds what it finds in iupac_n.bam"))
rows.append(("noref", "noref.bam", "read_as", f"chrA:{cl + 1}",
             "mapped reads that place no reference base (150I, 75S75I): counted, written, no evidence"))
rows.append(("unpaired_stale", "unpaired_stale.bam", "read_as", "chrA,chrB",
             "reads of one segment (0x1 clear) with 0x2, 0x8, 0x20, 0x40 or 0x80 set: read as unpaired.bam"))
for label, bam, what in invalid_rows:
    rows.append(("bad_" + label, bam, "invalid", "-", what))
with open(path("shapes.tsv"), "w") as f:
    for row in rows:
        f.write("\t".join(row) + "\n")
