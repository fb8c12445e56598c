#!/usr/bin/env python3
"""Which planted somatic alleles the haplotype BAM carries.

  bench/haplotype_events.py HAP.BAM REF.FA SOMATIC.VCF.GZ [OUT_DIR]

Turns every HAPLOTYPE record of a haplotype BAM (its CIGAR and bases against
the reference) into events, left-aligns and deduplicates them and the somatic
truth with `bcftools norm`, and prints, per VAF band of the truth (INFO BAND)
and for SNVs and indels apart, how many truth alleles are among the events.
Needs samtools, bcftools, bgzip and tabix. OUT_DIR (default: a temporary
folder) receives the event VCFs. SIDE_SITES="a.vcf.gz b.vcf.gz" (as for
bench/score_somatic.sh) names the truth sites the run's side files keep
inactive on purpose (a panel-of-normals site is never active): a second table
leaves them out. GERMLINE=germline.vcf.gz (the set's germline truth) adds a
haplotype-aware column: a truth allele also counts when some HAPLOTYPE
record spells, over the 30 bases around it, the reference with the allele and
any of the germline (or other somatic) truth alleles there applied, whatever
events its CIGAR writes for that.
"""
import itertools
import collections
import os
import re
import subprocess
import sys
import tempfile


def read_fasta(path):
    seqs, name, parts = {}, None, []
    with open(path) as f:
        for line in f:
            if line.startswith('>'):
                if name is not None:
                    seqs[name] = ''.join(parts).upper()
                name, parts = line[1:].split()[0], []
            else:
                parts.append(line.strip())
    if name is not None:
        seqs[name] = ''.join(parts).upper()
    return seqs


def haplotype_records(bam):
    """(contig, 0-based start, CIGAR, bases) of every HAPLOTYPE record."""
    out = subprocess.run(['samtools', 'view', bam], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        f = line.split('\t')
        if f[0] == 'HAPLOTYPE':
            yield f[2], int(f[3]) - 1, f[5], f[9].upper()


def haplotype_events(records, ref):
    """(contig, pos 1-based, REF, ALT) of the records' events."""
    events = set()
    for contig, pos, cigar, seq in records:
        r, q = pos, 0
        genome = ref[contig]
        for n, op in re.findall(r'(\d+)([MIDNSHP=X])', cigar):
            n = int(n)
            if op in 'M=X':
                for k in range(n):
                    a, b = genome[r + k], seq[q + k]
                    if a != b and a in 'ACGT' and b in 'ACGT':
                        events.add((contig, r + k + 1, a, b))
                r += n
                q += n
            elif op == 'I':
                if r > 0 and q > 0:
                    events.add((contig, r, genome[r - 1], genome[r - 1] + seq[q:q + n]))
                q += n
            elif op in 'DN':
                if r > 0:
                    events.add((contig, r, genome[r - 1:r + n], genome[r - 1]))
                r += n
            elif op == 'S':
                q += n
    return events


def aligned_offsets(pos, cigar):
    """Reference position -> base offset for the record's M/=/X bases."""
    offsets, r, q = {}, pos, 0
    for n, op in re.findall(r'(\d+)([MIDNSHP=X])', cigar):
        n = int(n)
        if op in 'M=X':
            for k in range(n):
                offsets[r + k] = q + k
            r, q = r + n, q + n
        elif op in 'IS':
            q += n
        elif op in 'DN':
            r += n
    return offsets


def spelled(record, genome, start, end, alleles):
    """True when the record's bases over reference [start, end) equal the
    reference there with the (0-based pos, REF, ALT) alleles applied."""
    contig, pos, cigar, seq = record[:4]
    offsets = record[4] if len(record) > 4 else aligned_offsets(pos, cigar)
    if start not in offsets or end - 1 not in offsets:
        return False
    want, r = [], start
    for p, a, b in sorted(alleles):
        if p < r or p + len(a) > end:
            return False
        want.append(genome[r:p])
        want.append(b)
        r = p + len(a)
    want.append(genome[r:end])
    return seq[offsets[start]:offsets[end - 1] + 1] == ''.join(want)


def haplotype_aware(records, ref, truth, others, flank=15):
    """The truth alleles (contig, pos, REF, ALT) some record spells together
    with any subset of the nearby `others` (contig -> [(0-based pos, REF, ALT)])."""
    by_contig = collections.defaultdict(list)
    for rec in records:
        by_contig[rec[0]].append(rec + (aligned_offsets(rec[1], rec[2]),))
    found = set()
    for c, p, a, b in truth:
        start, end = p - 1 - flank, p - 1 + len(a) + flank
        near = [o for o in others.get(c, ()) if start < o[0] and o[0] + len(o[1]) < end and o[0] != p - 1]
        for rec in by_contig.get(c, ()):
            if rec[1] > start or start not in rec[4]:
                continue
            if any(spelled(rec, ref[c], start, end, [(p - 1, a, b)] + list(sub))
                   for k in range(min(len(near), 4) + 1) for sub in itertools.combinations(near[:6], k)):
                found.add((c, p, a, b))
                break
    return found


def normalize(records, ref_path, header_contigs, path):
    """Writes the records as a VCF and returns them left-aligned and split."""
    with open(path, 'w') as out:
        out.write('##fileformat=VCFv4.2\n')
        for name, length in header_contigs:
            out.write('##contig=<ID=%s,length=%d>\n' % (name, length))
        out.write('##INFO=<ID=BAND,Number=1,Type=Integer,Description="VAF band">\n')
        out.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n')
        for contig, pos, a, b, info in sorted(records, key=lambda x: (x[0], x[1], x[2], x[3])):
            out.write('%s\t%d\t.\t%s\t%s\t.\tPASS\t%s\n' % (contig, pos, a, b, info))
    norm = subprocess.run(['bcftools', 'norm', '-f', ref_path, '-m', '-any', path], check=True,
                          capture_output=True, text=True).stdout
    result = []
    for line in norm.splitlines():
        if line.startswith('#'):
            continue
        f = line.split('\t')
        result.append((f[0], int(f[1]), f[3], f[4], f[7]))
    return result


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    bam, ref_path, truth_path = sys.argv[1:4]
    out_dir = sys.argv[4] if len(sys.argv) > 4 else tempfile.mkdtemp(prefix='hap_events_')
    os.makedirs(out_dir, exist_ok=True)
    ref = read_fasta(ref_path)
    contigs = [(name, len(seq)) for name, seq in ref.items()]
    records = list(haplotype_records(bam))
    found = set((c, p, a, b) for c, p, a, b, _ in
                normalize([e + ('.',) for e in haplotype_events(records, ref)], ref_path, contigs,
                          os.path.join(out_dir, 'events.vcf')))
    truth = []
    text = subprocess.run(['bcftools', 'view', '-H', truth_path], check=True, capture_output=True, text=True).stdout
    for line in text.splitlines():
        f = line.split('\t')
        band = re.search(r'BAND=(\d+)', f[7])
        truth.append((f[0], int(f[1]), f[3].upper(), f[4].upper(), 'BAND=%s' % (band.group(1) if band else '0')))
    truth = normalize(truth, ref_path, contigs, os.path.join(out_dir, 'truth.vcf'))
    aware = None
    if os.environ.get('GERMLINE'):
        others = collections.defaultdict(list)
        text = subprocess.run(['bcftools', 'view', '-H', os.environ['GERMLINE']], check=True, capture_output=True,
                              text=True).stdout
        for f in (line.split('\t') for line in text.splitlines()):
            for alt in f[4].upper().split(','):
                others[f[0]].append((int(f[1]) - 1, f[3].upper(), alt))
        for c, p, a, b, _ in truth:
            others[c].append((p - 1, a, b))
        missed = [(c, p, a, b) for c, p, a, b, _ in truth if (c, p, a, b) not in found]
        aware = found | haplotype_aware(records, ref, missed, others)
    side = set()
    for path in os.environ.get('SIDE_SITES', '').split():
        text = subprocess.run(['bcftools', 'query', '-f', '%CHROM\t%POS\n', path], check=True,
                              capture_output=True, text=True).stdout
        side.update((f[0], int(f[1])) for f in (line.split('\t') for line in text.splitlines()))
    for title, skip in (('', set()), (' w/o side sites', side)):
        if title and not skip:
            break
        counts = collections.defaultdict(lambda: [0, 0, 0])
        for c, p, a, b, info in truth:
            if (c, p) in skip:
                continue
            kind = 'SNV' if len(a) == 1 and len(b) == 1 else 'indel'
            key = (int(info.split('=')[1]), kind)
            counts[key][1] += 1
            if (c, p, a, b) in found:
                counts[key][0] += 1
            if aware is not None and (c, p, a, b) in aware:
                counts[key][2] += 1
        print('band\ttype\tfound\ttotal\tshare' + ('\thap-aware\tshare' if aware is not None else '') + title)
        for (band, kind), (hit, total, hap) in sorted(counts.items()):
            line = '%d\t%s\t%d\t%d\t%.3f' % (band, kind, hit, total, hit / total if total else 0.0)
            if aware is not None:
                line += '\t%d\t%.3f' % (hap, hap / total if total else 0.0)
            print(line)


if __name__ == '__main__':
    main()
