#!/usr/bin/python3
# Helper of make_fixture.sh: writes the metric tests' reference (metrics.fa and
# its .dict), the target and bait interval lists, and metrics.sam: pairs and
# single reads drawn from the reference with mismatches (forward C->T among
# them), N bases, indels and soft clips, in three read groups, with duplicates,
# QC failures, secondary and supplementary records, chimeric pairs, mates
# that overlap or start together, unmapped mates, and unplaced pairs some of
# which begin with adapter sequence. Also deep.sam: many short pairs over one
# target (deep.interval_list), few of them duplicates, so that the coverage
# penalties have values. Deterministic.
import hashlib
import random
import sys

import pysam

COMP = str.maketrans("ACGTN", "TGCAN")
ADAPTER = "AGATCGGAAGAGCACACGTCTGAACTCCAGTCAC"
READ_GROUPS = [
    {"ID": "rg1", "SM": "s1", "LB": "lib1", "PU": "pu1", "PL": "illumina"},
    {"ID": "rg2", "SM": "s1", "LB": "lib2", "PL": "illumina"},
    {"ID": "rg3", "SM": "s2", "LB": "lib3", "PU": "pu3", "PL": "illumina"},
]


def rc(s):
    return s.translate(COMP)[::-1]


def segment(rng, n, gc):
    return "".join(rng.choice("GC") if rng.random() < gc else rng.choice("AT") for _ in range(n))


def reference(rng):
    # GC content that varies along the contigs, a run of N and a soft-masked stretch.
    chr1 = "".join(segment(rng, 500, gc) for gc in (0.2, 0.35, 0.5, 0.65, 0.8, 0.45, 0.3, 0.55))
    chr1 = chr1[:2500] + "N" * 12 + chr1[2512:]
    chr1 = chr1[:1000] + chr1[1000:1200].lower() + chr1[1200:]
    chr2 = "".join(segment(rng, 500, gc) for gc in (0.4, 0.6, 0.25, 0.5))
    return [("chr1", chr1), ("chr2", chr2)]


def write_fasta(path, contigs):
    with open(path, "w") as f:
        for name, seq in contigs:
            f.write(">%s\n" % name)
            for i in range(0, len(seq), 60):
                f.write(seq[i:i + 60] + "\n")


def write_dict(path, contigs):
    with open(path, "w") as f:
        f.write("@HD\tVN:1.6\n")
        for name, seq in contigs:
            md5 = hashlib.md5(seq.upper().encode()).hexdigest()
            f.write("@SQ\tSN:%s\tLN:%d\tM5:%s\n" % (name, len(seq), md5))


def write_intervals(path, contigs, rows):
    with open(path, "w") as f:
        f.write("@HD\tVN:1.6\n")
        for name, seq in contigs:
            f.write("@SQ\tSN:%s\tLN:%d\n" % (name, len(seq)))
        for contig, start, end, name in rows:  # 1-based, inclusive
            f.write("%s\t%d\t%d\t+\t%s\n" % (contig, start, end, name))


class Maker:
    def __init__(self, rng, contigs):
        self.rng = rng
        self.contigs = dict(contigs)
        self.tids = {name: i for i, (name, _) in enumerate(contigs)}
        self.records = []
        self.serial = 0

    def name(self, stem):
        self.serial += 1
        return "%s%04d" % (stem, self.serial)

    def quals(self, n):
        q = [self.rng.choice((2, 8, 15, 22, 30, 35, 38, 40)) for _ in range(n)]
        return q

    def mutate(self, seq, reverse):
        out = list(seq)
        for i, b in enumerate(out):
            r = self.rng.random()
            if r < 0.012:
                out[i] = self.rng.choice([x for x in "ACGT" if x != b])
            elif r < 0.03 and b == "C" and not reverse:
                out[i] = "T"
            elif r < 0.036:
                out[i] = "N"
        return "".join(out)

    def aligned(self, contig, pos, length, reverse):
        """Bases, CIGAR, start and end of a read aligned at pos."""
        rng = self.rng
        ref = self.contigs[contig].upper()
        clip_left = rng.choice((0, 0, 0, 3, 5))
        clip_right = rng.choice((0, 0, 0, 4))
        body = length - clip_left - clip_right
        cut = rng.randint(10, body - 10)
        r = rng.random()
        if r < 0.06:
            n = rng.randint(1, 3)
            ops = [(0, cut), (1, n), (0, body - cut - n)]
            seq = self.mutate(ref[pos:pos + cut], reverse) + segment(rng, n, 0.5) + \
                self.mutate(ref[pos + cut:pos + body - n], reverse)
            end = pos + body - n
        elif r < 0.12:
            n = rng.randint(1, 4)
            ops = [(0, cut), (2, n), (0, body - cut)]
            seq = self.mutate(ref[pos:pos + cut], reverse) + self.mutate(ref[pos + cut + n:pos + body + n], reverse)
            end = pos + body + n
        else:
            ops = [(0, body)]
            seq = self.mutate(ref[pos:pos + body], reverse)
            end = pos + body
        if clip_left:
            ops.insert(0, (4, clip_left))
            seq = segment(rng, clip_left, 0.5) + seq
        if clip_right:
            ops.append((4, clip_right))
            seq = seq + segment(rng, clip_right, 0.5)
        assert len(seq) == length, (contig, pos, length)
        return seq, ops, pos, end

    def record(self, name, flag, contig, pos, mapq, ops, seq, quals, rg, mate=None, tlen=0, tags=()):
        a = pysam.AlignedSegment()
        a.query_name = name
        a.flag = flag
        a.reference_id = self.tids[contig] if contig else -1
        a.reference_start = pos if contig else -1
        a.mapping_quality = mapq
        a.cigartuples = ops if ops else None
        a.query_sequence = seq
        a.query_qualities = pysam.qualitystring_to_array("".join(chr(q + 33) for q in quals))
        if mate:
            a.next_reference_id = self.tids[mate[0]] if mate[0] else -1
            a.next_reference_start = mate[1] if mate[0] else -1
        else:
            a.next_reference_id = -1
            a.next_reference_start = -1
        a.template_length = tlen
        a.set_tag("RG", rg)
        for tag, value in tags:
            a.set_tag(tag, value)
        self.records.append(a)
        return a

    def pair(self, contig, start, insert, length1, length2, orientation="FR", flags=0, mapq=(60, 60),
             mate_mq=True, rg="rg1", contig2=None, start2=None, tags1=(), tags2=()):
        rng = self.rng
        contig2 = contig2 or contig
        if start2 is None:
            start2 = start + insert - length2
        rev1, rev2 = {"FR": (False, True), "RF": (True, False), "TANDEM": (False, False)}[orientation]
        s1, ops1, p1, e1 = self.aligned(contig, start, length1, rev1)
        s2, ops2, p2, e2 = self.aligned(contig2, start2, length2, rev2)
        name = self.name("p")
        first_is_left = rng.random() < 0.5
        f1 = 0x1 | 0x2 | (0x10 if rev1 else 0) | (0x20 if rev2 else 0) | flags
        f2 = 0x1 | 0x2 | (0x10 if rev2 else 0) | (0x20 if rev1 else 0) | flags
        f1 |= 0x40 if first_is_left else 0x80
        f2 |= 0x80 if first_is_left else 0x40
        tlen = 0
        if contig == contig2:
            left, right = min(p1, p2), max(e1, e2)
            tlen = right - left
        t1 = tlen if p1 <= p2 else -tlen
        t2 = -t1 if tlen else 0
        if p1 == p2 and tlen:
            t1, t2 = tlen, -tlen
        mq1 = [("MQ", mapq[1])] if mate_mq else []
        mq2 = [("MQ", mapq[0])] if mate_mq else []
        self.record(name, f1, contig, p1, mapq[0], ops1, s1, self.quals(len(s1)), rg, (contig2, p2), t1,
                    list(tags1) + mq1)
        self.record(name, f2, contig2, p2, mapq[1], ops2, s2, self.quals(len(s2)), rg, (contig, p1), t2,
                    list(tags2) + mq2)
        return name

    def single(self, contig, start, length, reverse=False, flags=0, mapq=60, rg="rg1", tags=()):
        s, ops, p, e = self.aligned(contig, start, length, reverse)
        self.record(self.name("s"), flags | (0x10 if reverse else 0), contig, p, mapq, ops, s,
                    self.quals(len(s)), rg, None, 0, tags)


def write_sam(path, contigs, records):
    header = {"HD": {"VN": "1.6", "SO": "coordinate"},
              "SQ": [{"SN": n, "LN": len(s)} for n, s in contigs],
              "RG": READ_GROUPS}
    placed = sorted((r for r in records if r.reference_id >= 0),
                    key=lambda r: (r.reference_id, r.reference_start, r.query_name, r.flag))
    unplaced = [r for r in records if r.reference_id < 0]
    with pysam.AlignmentFile(path, "w", header=header) as f:
        for r in placed + unplaced:
            f.write(r)


def deep(out_dir, contigs):
    rng = random.Random(7)
    write_intervals(out_dir + "/deep.interval_list", contigs, [("chr1", 1501, 1600, "deep")])
    m = Maker(rng, contigs)
    ref = m.contigs["chr1"].upper()
    for i in range(320):
        start = rng.randint(1440, 1580)
        insert = rng.randint(90, 140)
        name = "d%04d" % i
        dup = 0x400 if i % 25 == 0 else 0
        p1, p2 = start, start + insert - 40
        for pos, flag, mate, tlen in ((p1, 0x63, p2, insert), (p2, 0x93, p1, -insert)):
            m.record(name, flag | dup, "chr1", pos, 60, [(0, 40)], m.mutate(ref[pos:pos + 40], flag & 0x10),
                     [30] * 40, "rg1", ("chr1", mate), tlen, [("MQ", 60)])
    write_sam(out_dir + "/deep.sam", contigs, m.records)


def main():
    out_dir = sys.argv[1]
    rng = random.Random(2027)
    contigs = reference(rng)
    write_fasta(out_dir + "/metrics.fa", contigs)
    write_dict(out_dir + "/metrics.dict", contigs)
    write_intervals(out_dir + "/targets.interval_list", contigs,
                    [("chr1", 300, 420, "t1"), ("chr1", 900, 1100, "t2"), ("chr1", 1500, 1560, "t3"),
                     ("chr1", 2200, 2380, "t4"), ("chr1", 3300, 3450, "t5"), ("chr2", 200, 320, "t6"),
                     ("chr2", 1200, 1350, "t7"), ("chr2", 1320, 1400, "t8")])
    write_intervals(out_dir + "/exome.baits.interval_list", contigs,
                    [("chr1", 250, 450, "b1"), ("chr1", 880, 1150, "b2"), ("chr1", 1480, 1600, "b3"),
                     ("chr1", 2150, 2400, "b4"), ("chr1", 3280, 3500, "b5"), ("chr2", 150, 350, "b6"),
                     ("chr2", 1180, 1420, "b7")])

    m = Maker(rng, contigs)
    lengths = (76, 76, 76, 70, 64)
    rgs = ("rg1", "rg1", "rg2", "rg3")
    for contig, size in (("chr1", 4000), ("chr2", 2000)):
        for _ in range(size // 40):
            insert = max(90, int(rng.gauss(260, 45)))
            start = rng.randint(0, size - insert - 10)
            r = rng.random()
            orientation = "FR" if r < 0.85 else ("RF" if r < 0.93 else "TANDEM")
            flags = 0
            r = rng.random()
            if r < 0.07:
                flags |= 0x400
            elif r < 0.1:
                flags |= 0x200
            mapq = (rng.choice((60, 60, 60, 37, 15, 0)), rng.choice((60, 60, 29, 12)))
            tags = [("XN", 1)] if rng.random() < 0.03 else []
            m.pair(contig, start, insert, rng.choice(lengths), rng.choice(lengths), orientation, flags, mapq,
                   mate_mq=rng.random() < 0.9, rg=rng.choice(rgs), tags1=tags)
    # Mates that start together, and mates overlapping across a deletion.
    for contig, start in (("chr1", 320), ("chr1", 950), ("chr2", 1250)):
        m.pair(contig, start, 76, 76, 76, start2=start, rg="rg1")
    for contig, start in (("chr1", 1510), ("chr2", 220)):
        m.pair(contig, start, 120, 76, 76, rg="rg2")
    # Chimeric pairs: mates on two contigs, and pairs far apart on one.
    m.pair("chr1", 2000, 0, 76, 76, contig2="chr2", start2=700, rg="rg1", tags1=[("SA", "chr2,701,+,76M,60,0;")])
    m.pair("chr2", 1500, 0, 70, 70, contig2="chr1", start2=3600, rg="rg3")
    m.pair("chr1", 100, 3500, 76, 76, rg="rg1")
    # Single reads, a supplementary and a secondary record.
    for i in range(12):
        m.single("chr1" if i % 2 else "chr2", rng.randint(0, 1800), rng.choice(lengths), reverse=i % 3 == 0,
                 mapq=rng.choice((60, 25, 5)), rg=rng.choice(rgs),
                 tags=[("SA", "chr1,10,+,30M,60,0;")] if i == 4 else [])
    m.single("chr1", 1700, 40, flags=0x800, rg="rg1")
    m.single("chr2", 900, 76, flags=0x100, mapq=3, rg="rg3")
    # Pairs with one mate unmapped, placed at its mate.
    for contig, start in (("chr1", 2600), ("chr2", 400)):
        s, ops, p, e = m.aligned(contig, start, 76, False)
        name = m.name("u")
        m.record(name, 0x1 | 0x8 | 0x40, contig, p, 60, ops, s, m.quals(len(s)), "rg1", (contig, p), 0)
        u = segment(rng, 76, 0.5)
        m.record(name, 0x1 | 0x4 | 0x80, contig, p, 0, None, u, m.quals(76), "rg1", (contig, p), 0)
    # Unplaced pairs; some begin with adapter sequence (one base changed in one).
    for i in range(8):
        name = m.name("x")
        for end in (0x40, 0x80):
            seq = segment(rng, 76, 0.5)
            if i < 3 and end == 0x40:
                adapter = ADAPTER[i:i + 20]
                if i == 1:
                    adapter = adapter[:7] + ("A" if adapter[7] != "A" else "C") + adapter[8:]
                seq = adapter + seq[20:]
            if i == 5:
                seq = seq[:30] + "NNNNN" + seq[35:]
            flag = 0x1 | 0x4 | 0x8 | end | (0x200 if i == 6 else 0)
            m.record(name, flag, None, 0, 0, None, seq, m.quals(76), rng.choice(rgs), (None, 0), 0)

    write_sam(out_dir + "/metrics.sam", contigs, m.records)
    deep(out_dir, contigs)


if __name__ == "__main__":
    main()
