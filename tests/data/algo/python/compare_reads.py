# compare_reads.py BAM JSONL: checks the Read attributes that dump_reads.py
# wrote against pysam's view of every read placed on a contig of the BAM.
# Prints "<n> reads match" and exits 0, or lists the differences and exits 1.
import json
import sys

import pysam

OPS = 'MIDNSHP=XB'


def blocks(read):
    # Blocks over the whole read: soft clips and insertions take no
    # reference, deletions and skips no query; hard clips give none, and a
    # block that takes neither (padding) ends the walk.
    out, ref, query = [], read.reference_start, 0
    for op, length in read.cigartuples or []:
        letter = OPS[op]
        if letter == 'H':
            continue
        takes_ref = letter in 'MDN=X'
        takes_query = letter in 'MIS=X'
        if not (takes_ref and length) and not (takes_query and length):
            break
        r_end = ref + length if takes_ref else ref
        q_end = query + length if takes_query else query
        out.append([letter, ref, r_end, query, q_end])
        ref, query = r_end, q_end
    return out


def value(v):
    return list(v) if hasattr(v, 'typecode') else v


def expected(read, groups):
    tags = [[t, value(v)] for t, v, _ in read.get_tags(with_value_type=True)]
    first = {}
    for t, v in tags:
        first.setdefault(t, v)
    rg = read.get_tag('RG') if read.has_tag('RG') else None
    return {
        'name': read.query_name, 'flags': read.flag, 'cigar': read.cigarstring or '',
        'cigar_blocks': blocks(read), 'start': read.reference_start,
        'end': read.reference_end, 'mate_start': read.next_reference_start & 0xffffffff,
        'insert_size': read.template_length, 'map_qual': read.mapping_quality,
        'bases': read.query_sequence,
        'quals': None if read.query_qualities is None else list(read.query_qualities),
        'aux': tags, 'aux_tag': first, 'aux_missing': None,
        'chr': read.reference_name, 'mate_chr': read.next_reference_name,
        'group': groups.get(rg),
    }


def main():
    bam = pysam.AlignmentFile(sys.argv[1])
    groups = {g['ID']: {k: str(v) for k, v in g.items()} for g in bam.header.to_dict().get('RG', [])}
    want = []
    for contig in bam.references:
        want += [expected(r, groups) for r in bam.fetch(contig)]
    got = [json.loads(line) for line in open(sys.argv[2])]
    key = lambda d: (d['start'], d['name'], d['flags'], json.dumps(d['aux']))
    want.sort(key=key)
    got.sort(key=key)
    problems = []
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
                problems.append('%s %s: pysam %r, script %r' % (w['name'], field, a, b))
    if problems:
        print('\n'.join(problems[:50]))
        sys.exit(1)
    print('%d reads match' % len(want))


main()
