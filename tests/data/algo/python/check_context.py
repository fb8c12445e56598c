# check_context.py REF BAM JSON: holds what context_probe.py recorded against
# pysam (reference bases, coverage over aligned blocks) and samtools view -F
# (reads kept by a mask). Prints "context matches" or the differences.
import json
import subprocess
import sys

import pysam


def main():
    ref, bam_path, probe = sys.argv[1:4]
    got = json.load(open(probe))
    fasta = pysam.FastaFile(ref)
    bam = pysam.AlignmentFile(bam_path)
    problems = []
    for contig, start, end, bases in got['fetch_ref']:
        length = fasta.get_reference_length(contig)
        want = fasta.fetch(contig, start, min(end, length)).upper() if start < end and start < length else ''
        if bases != want:
            problems.append('fetch_ref %s:%d-%d: %r, pysam %r' % (contig, start, end, bases, want))
    contig = got['fetch_ref'][0][0]
    for mask, reads in got['fetch_reads'].items():
        lines = subprocess.run(['samtools', 'view', '-F', mask, bam_path, contig], check=True,
                               capture_output=True, text=True).stdout.splitlines()
        want = sorted([f[0], int(f[1]), int(f[3]) - 1] for f in (l.split('\t') for l in lines))
        if sorted(reads) != want:
            problems.append('fetch_reads mask %s: %d reads, samtools view -F %d' % (mask, len(reads), len(want)))
        if [r[2] for r in reads] != sorted(r[2] for r in reads):
            problems.append('fetch_reads mask %s: not in start order' % mask)
    for start, end, depth in got['coverage']:
        want = [0] * max(end - start, 0)
        for read in bam.fetch(contig, start, end) if end > start else []:
            if read.flag & 0x704:
                continue
            for bs, be in read.get_blocks():
                for p in range(max(bs, start), min(be, end)):
                    want[p - start] += 1
        if depth != want:
            problems.append('coverage %d-%d differs from pysam' % (start, end))
    if 'no_such_contig' not in got.get('fetch_ref_error', ''):
        problems.append('fetch_ref error: %r' % got.get('fetch_ref_error'))
    if got.get('purged') != 'The read has been purged':
        problems.append('purge: %r' % got.get('purged'))
    if problems:
        print('\n'.join(problems))
        sys.exit(1)
    print('context matches')


main()
