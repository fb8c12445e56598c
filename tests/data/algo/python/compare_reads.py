# compare_reads.py BAM REF JSONL [PLAIN_JSONL]: checks the Read attributes that
# dump_reads.py wrote against pysam's view of every read placed on a contig of
# the BAM. With PLAIN_JSONL, also checks that every read dumped there reads
# the same here (the same alignment spelled otherwise, or the same reads with
# others beside them): its bases, qualities and aligned blocks.
# Prints "<n> reads match" (and ", <m> read as in plain") and exits 0, or lists
# the differences and exits 1.
#
# What a script sees where pysam shows the record as stored:
# - cigar_blocks walk the CIGAR as every algorithm reads it: no element of
#   length 0, no P, M for every run of M, = and X (adjacent elements of one
#   kind as one), a deletion before the first or after the last match as N.
#   Its M blocks align the reference positions pysam's get_blocks align.
# - bases read a base stored as "=" as the reference base there, and as N
#   outside the alignment; a read stored without bases has None.
import json
import sys

import pysam

OPS = 'MIDNSHP=XB'


def reading(cigartuples):
    """The elements [letter, length] of the CIGAR as it is read."""
    ops = [(OPS[op], n) for op, n in cigartuples or []]
    matches = [i for i, (letter, n) in enumerate(ops) if letter in 'M=X' and n > 0]
    first, last = (matches[0], matches[-1]) if matches else (len(ops), -1)
    out = []
    for i, (letter, n) in enumerate(ops):
        if n == 0 or letter == 'P':
            continue
        if letter in '=X':
            letter = 'M'
        elif letter == 'D' and not first <= i <= last:
            letter = 'N'
        if out and out[-1][0] == letter:
            out[-1][1] += n
        else:
            out.append([letter, n])
    return out


def blocks(read):
    # Blocks over the whole read: soft clips and insertions take no
    # reference, deletions and skips no query; hard clips give none.
    out, ref, query = [], read.reference_start, 0
    for letter, length in reading(read.cigartuples):
        if letter == 'H':
            continue
        r_end = ref + length if letter in 'MDN' else ref
        q_end = query + length if letter in 'MIS' else query
        out.append([letter, ref, r_end, query, q_end])
        ref, query = r_end, q_end
    return out


def aligned(blocks):
    """The reference positions the M blocks align."""
    return sorted(r for letter, r0, r1, _, _ in blocks if letter == 'M' for r in range(r0, r1))


def bases(read, blocks, fasta):
    seq = read.query_sequence
    if seq is None or '=' not in seq:
        return seq
    out = ['N' if b == '=' else b for b in seq]
    contig = fasta.fetch(read.reference_name).upper()
    for letter, r0, r1, q0, _ in blocks:
        for k in range(r1 - r0 if letter == 'M' else 0):
            if seq[q0 + k] == '=' and r0 + k < len(contig):
                out[q0 + k] = contig[r0 + k]
    return ''.join(out)


def value(v):
    return list(v) if hasattr(v, 'typecode') else v


def expected(read, groups, fasta, problems):
    tags = [[t, value(v)] for t, v, _ in read.get_tags(with_value_type=True)]
    first = {}
    for t, v in tags:
        first.setdefault(t, v)
    rg = read.get_tag('RG') if read.has_tag('RG') else None
    want = blocks(read)
    # The model aligns what pysam's blocks align. (Its aligned pairs would
    # not do: pysam counts P elements on the read.)
    if aligned(want) != sorted(r for r0, r1 in read.get_blocks() for r in range(r0, r1)):
        problems.append('%s: the blocks %r do not align what pysam aligns' % (read.query_name, want))
    return {
        'name': read.query_name, 'flags': read.flag, 'cigar': read.cigarstring or '',
        'cigar_blocks': want, 'start': read.reference_start,
        'end': read.reference_end, 'mate_start': read.next_reference_start & 0xffffffff,
        'insert_size': read.template_length, 'map_qual': read.mapping_quality,
        'bases': bases(read, want, fasta),
        'quals': None if read.query_qualities is None else list(read.query_qualities),
        'aux': tags, 'aux_tag': first, 'aux_missing': None,
        'chr': read.reference_name, 'mate_chr': read.next_reference_name,
        'group': groups.get(rg),
    }


def key(d):
    return (d['start'], d['name'], d['flags'], json.dumps(d['aux']))


def read_view(d):
    """What reads alike in every spelling of one alignment (tags aside: a
    CRAM reader makes MD and NM)."""
    view = {f: d[f] for f in ('bases', 'quals', 'group', 'map_qual', 'chr', 'insert_size')}
    view['cigar_blocks'] = [b for b in d['cigar_blocks'] if b[0] != 'N']
    return view


def same_as_plain(got, plain_path, problems):
    here = {(d['name'], d['flags']): d for d in got}
    plain = [json.loads(line) for line in open(plain_path)]
    for p in plain:
        g = here.get((p['name'], p['flags']))
        if g is None:
            problems.append('%s %d: in plain, not here' % (p['name'], p['flags']))
            continue
        a, b = read_view(p), read_view(g)
        for field in a:
            if a[field] != b[field]:
                problems.append('%s %d %s: plain %r, here %r' % (p['name'], p['flags'], field, a[field], b[field]))
    return len(plain)


def main():
    bam = pysam.AlignmentFile(sys.argv[1], reference_filename=sys.argv[2])
    fasta = pysam.FastaFile(sys.argv[2])
    groups = {g['ID']: {k: str(v) for k, v in g.items()} for g in bam.header.to_dict().get('RG', [])}
    problems = []
    want = []
    for contig in bam.references:
        want += [expected(r, groups, fasta, problems) for r in bam.fetch(contig)]
    got = [json.loads(line) for line in open(sys.argv[3])]
    want.sort(key=key)
    got.sort(key=key)
    if len(want) != len(got):
        problems.append('%d reads from pysam, %d from the script' % (len(want), len(got)))
    for w, g in zip(want, got):
        for field in w:
            a, b = w[field], g[field]
            if field == 'end' and a is None:
                continue  # no CIGAR: pysam gives no end
            if field == 'quals' and a is None:
                if b is not None and any(q != 255 for q in b):
                    problems.append('%s quals: %r' % (w['name'], b))
                continue  # "*" qualities
            if a != b:
                problems.append('%s %s: pysam %r, script %r' % (w['name'], field, str(a)[:300], str(b)[:300]))
    same = same_as_plain(got, sys.argv[4], problems) if len(sys.argv) > 4 else 0
    if problems:
        print('\n'.join(problems[:50]))
        sys.exit(1)
    print('%d reads match' % len(want) + (', %d read as in plain' % same if len(sys.argv) > 4 else ''))


main()
