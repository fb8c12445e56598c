#!/usr/bin/env python3
"""The score lines LocusCollector should write for a BAM, worked out with pysam.

Usage: score_records.py BAM SHARD WINDOW READAHEAD READBEHIND THR REDUCE FIXMATE

Replays the traversal (every contig cut into shards of SHARD bases from its
start, each shard into windows of WINDOW bases), builds each window's read
list as the read cache hands it out, applies the selection rules to the reads
that start in the window's write range and prints the data lines in file
order: by the mate contig's index, POS, then the line's bytes.
"""
import bisect
import sys

import pysam

REF_OPS = {0, 2, 3, 7, 8}  # M D N = X consume the reference


def flag_word(r):
    status = 0
    if (r.flag & 0x9) == 0x1 and r.next_reference_id != r.reference_id:
        status |= 1
    if r.mapping_quality == 255:
        status |= 4
    elif r.mapping_quality == 0:
        status |= 8
    return r.flag | status << 16


def align_end(r):
    if not r.cigartuples:
        return r.reference_start + 1
    return r.reference_start + sum(n for op, n in r.cigartuples if op in REF_OPS)


def soft_clip(cigar):
    n = 0
    for op, length in cigar:
        if op == 5:
            continue
        if op != 4:
            break
        n += length
    return n


def five_prime(r, end):
    cigar = r.cigartuples or []
    if r.flag & 0x10:
        return end + soft_clip(reversed(cigar)) - 1
    return r.reference_start - soft_clip(cigar)


def score(r):
    q = r.query_qualities
    if q is None or len(q) == 0 or q[0] == 0xFF:
        return 0
    return sum(v for v in q if v >= 15)


def main():
    path = sys.argv[1]
    shard, window, ahead, behind, thr, reduce_, fixmate = map(int, sys.argv[2:9])
    bam = pysam.AlignmentFile(path, "rb")
    names = list(bam.references)
    lengths = list(bam.lengths)
    mask = 0x900 if fixmate else 0x90C
    reduce_ = reduce_ != 0 and not fixmate
    by_contig = [[] for _ in names]
    for r in bam.fetch(until_eof=True):
        if r.reference_id >= 0:
            end = align_end(r)
            by_contig[r.reference_id].append((r, end, max(end, r.reference_start + 1)))
    lines = []
    for reads in by_contig:
        if not reads:
            continue
        length = lengths[reads[0][0].reference_id]
        starts = [x[0].reference_start for x in reads]
        span = max(x[2] - x[0].reference_start for x in reads)
        for s in range(0, length, shard):
            e = min(s + shard, length)
            for f in range(s, e, window):
                to = min(f + window, e)
                last = to == e
                fetch_start, fetch_end = max(f - behind, 0), to + ahead if last else to
                write_start = max(max(f - ahead, 0), s)
                write_end = to if last else max(to - ahead, 0)
                if bisect.bisect_left(starts, write_start) == bisect.bisect_left(starts, write_end):
                    continue  # no read starts in the write range
                near = reads[bisect.bisect_left(starts, fetch_start - span):bisect.bisect_left(starts, fetch_end)]
                window_reads = [x for x in near if x[2] > fetch_start]
                cands = []
                for k, (r, end, _) in enumerate(window_reads, 1):
                    mate = r.next_reference_id if 0 <= r.next_reference_id < len(names) else -1
                    orient = (1 if r.flag & 0x10 else 0) | (2 if r.flag & 0x20 else 0)
                    cands.append((five_prime(r, end), orient, mate, k, r, end))
                cands.sort(key=lambda c: c[:4])
                for i, (fpp, orient, mate, k, r, end) in enumerate(cands):
                    if flag_word(r) & mask or not r.flag & 1:
                        continue
                    tid, mtid = r.reference_id, r.next_reference_id
                    if (tid == mtid or tid < 0 or mtid < 0) and abs(r.reference_start - r.next_reference_start) < thr:
                        continue
                    if not write_start <= r.reference_start < write_end:
                        continue
                    twin = lambda j: 0 <= j < len(cands) and cands[j][:3] == (fpp, orient, mate)
                    if reduce_ and not (twin(i - 1) or twin(i + 1)):
                        continue
                    if mate < 0:
                        continue
                    pos = (r.next_reference_start + 1) & 0xFFFFFFFF
                    text = "%s\t%d\t*\t*\t*\t*\t*\t%d;%d;%d;%d;%d;%s\n" % (
                        names[mate], pos, fpp, end, score(r), flag_word(r), k, r.query_name)
                    lines.append((mate, pos, text.encode()))
    lines.sort()
    sys.stdout.write("".join(t.decode() for _, _, t in lines))


if __name__ == "__main__":
    main()
