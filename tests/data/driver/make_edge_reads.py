#!/usr/bin/env python3
"""Writes a small reference and reads placed at every edge a traversal cuts.

Usage: make_edge_reads.py OUT_DIR

OUT_DIR/edges.fa (+ .fai) holds four contigs: chrA (3000 bases), chrB (2401),
chrC (150, shorter than a window) and chrD (33000). OUT_DIR/edges.bam (+ .bai,
made by samtools) and edges.cram (+ .crai) hold, on chrA, chrB and chrC at
every position where a window, a window's take span or a shard may begin
(each multiple of 100 and its two neighbours), and at each contig's first and
last two bases:
  - pairs whose first read places no reference base (CIGAR 150I, 75S75I,
    5H150I or 10S130I10S) with a 150M mate 200 bases away;
  - a read of such a shape without a mate;
  - a pair of which one read is unmapped and placed with its 150M mate
    (flag 0x4, POS and RNAME of the mate, CIGAR *);
  - an ordinary 150M pair, and a duplicate of every tenth empty pair;
on chrD the same only at the first bases of the index's 16 kb windows
(16385 and 32769), with one 150M read near its start and none between, so
that no other record covers those windows before the ones placed there;
then a few unplaced unmapped pairs. edges_slices.cram holds the same in
slices of 4 records, one slice per container, so that slices begin and end
among the reads of one position and some hold only reads that align no
reference base (a span of 0). Every read has a unique name and flag, so
an output holds every read once exactly when its (name, flag) list equals the
input's. Needs pysam (python3-pysam) and samtools.
"""
import os
import random
import subprocess
import sys

import pysam

CONTIGS = [("chrA", 3000), ("chrB", 2401), ("chrC", 150), ("chrD", 33000)]
INDEX_WINDOW = 16384
SHAPES = ["150I", "75S75I", "5H150I", "10S130I10S"]
READ = 150
MATE_GAP = 200


def edge_positions(contig, length):
    if length > 2 * INDEX_WINDOW:
        return [INDEX_WINDOW, 2 * INDEX_WINDOW]
    places = {0, 1, length - 2, length - 1}
    for k in range(0, length + 1, 100):
        places.update({k - 1, k, k + 1})
    return sorted(p for p in places if 0 <= p < length)


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(2137)
    seqs = {name: "".join(rng.choice("ACGT") for _ in range(n)) for name, n in CONTIGS}
    fasta = os.path.join(out_dir, "edges.fa")
    with open(fasta, "w") as f:
        for name, _ in CONTIGS:
            s = seqs[name]
            f.write(">%s\n" % name)
            for i in range(0, len(s), 60):
                f.write(s[i:i + 60] + "\n")
    subprocess.run(["samtools", "faidx", fasta], check=True)

    header = {"HD": {"VN": "1.6", "SO": "coordinate"},
              "SQ": [{"SN": n, "LN": l} for n, l in CONTIGS],
              "RG": [{"ID": "rg1", "SM": "edge", "LB": "lib1", "PL": "ILLUMINA"}]}
    records = []
    hdr = pysam.AlignmentHeader.from_dict(header)

    def bases(n):
        return "".join(rng.choice("ACGT") for _ in range(n))

    def make(name, flag, tid, pos, cigar, mate_tid, mate_pos, tlen, seq):
        a = pysam.AlignedSegment(hdr)
        a.query_name = name
        a.flag = flag
        a.reference_id = tid
        a.reference_start = pos
        a.mapping_quality = 0 if flag & 0x4 else 60
        a.cigarstring = cigar
        a.next_reference_id = mate_tid
        a.next_reference_start = mate_pos
        a.template_length = tlen
        a.query_sequence = seq
        a.query_qualities = pysam.qualitystring_to_array("I" * len(seq))
        a.set_tag("RG", "rg1")
        records.append(a)

    def query_length(cigar):
        n, total = "", 0
        for c in cigar:
            if c.isdigit():
                n += c
            else:
                if c in "MIS=X":
                    total += int(n)
                n = ""
        return total

    for tid, (contig, length) in enumerate(CONTIGS):
        ref = seqs[contig]
        if length > 2 * INDEX_WINDOW:
            make("lone_%s" % contig, 0, tid, 100, "%dM" % READ, -1, -1, 0, ref[100:100 + READ])
        for p in edge_positions(contig, length):
            for k, shape in enumerate(SHAPES):
                seq = bases(query_length(shape))
                tag = "%s_%s_%d" % (shape, contig, p + 1)
                make("single_" + tag, 0x10 if k % 2 else 0, tid, p, shape, -1, -1, 0, seq)
                if length < 2 * READ + MATE_GAP:
                    continue
                # The mate after the empty read where it fits, else before it.
                after = p + MATE_GAP + READ <= length
                m = p + MATE_GAP if after else p - MATE_GAP - READ
                if m < 0:
                    continue
                copies = 2 if (p // 100) % 10 == k else 1
                for copy in range(copies):
                    name = "pair%d_%s" % (copy, tag)
                    tlen = (m + READ - p) if after else -(p - m)
                    make(name, 0x1 | 0x40 | (0x20 if after else 0x10), tid, p, shape, tid, m, tlen, seq)
                    make(name, 0x1 | 0x80 | (0x10 if after else 0x20), tid, m, "%dM" % READ, tid, p, -tlen,
                         ref[m:m + READ])
            if p + READ <= length:
                tag = "%s_%d" % (contig, p + 1)
                # One read unmapped, placed with its mate (SAM 1.4: RNAME and POS of the mate).
                make("unplacedmate_" + tag, 0x1 | 0x40 | 0x8, tid, p, "%dM" % READ, tid, p, 0, ref[p:p + READ])
                make("unplacedmate_" + tag, 0x1 | 0x80 | 0x4, tid, p, "*", tid, p, 0, bases(READ))
                if length >= 2 * READ + MATE_GAP:
                    after = p + MATE_GAP + READ <= length
                    m = p + MATE_GAP if after else p - MATE_GAP - READ
                    if m >= 0:
                        tlen = (m + READ - p) if after else -(p + READ - m)
                        make("plain_" + tag, 0x1 | 0x2 | 0x40 | (0x20 if after else 0x10), tid, p, "%dM" % READ,
                             tid, m, tlen, ref[p:p + READ])
                        make("plain_" + tag, 0x1 | 0x2 | 0x80 | (0x10 if after else 0x20), tid, m, "%dM" % READ,
                             tid, p, -tlen, ref[m:m + READ])
    for i in range(6):
        name = "nocoor_%d" % i
        make(name, 0x1 | 0x4 | 0x8 | 0x40, -1, -1, "*", -1, -1, 0, bases(READ))
        make(name, 0x1 | 0x4 | 0x8 | 0x80, -1, -1, "*", -1, -1, 0, bases(READ))

    def key(a):
        tid = a.reference_id if a.reference_id >= 0 else 1 << 30
        return (tid, a.reference_start, a.query_name, a.flag)

    records.sort(key=key)
    bam = os.path.join(out_dir, "edges.bam")
    with pysam.AlignmentFile(bam, "wb", header=header) as out:
        for a in records:
            out.write(a)
    subprocess.run(["samtools", "index", bam], check=True)
    cram = os.path.join(out_dir, "edges.cram")
    subprocess.run(["samtools", "view", "--no-PG", "-C", "-T", fasta, "-o", cram, bam], check=True)
    subprocess.run(["samtools", "index", cram], check=True)
    slices = os.path.join(out_dir, "edges_slices.cram")
    subprocess.run(["samtools", "view", "--no-PG", "-C", "-T", fasta, "--output-fmt-option", "seqs_per_slice=4",
                    "--output-fmt-option", "slices_per_container=1", "-o", slices, bam], check=True)
    subprocess.run(["samtools", "index", slices], check=True)


if __name__ == "__main__":
    main()
