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
leaves them out.
"""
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


def haplotype_events(bam, ref):
    """(contig, pos 1-based, REF, ALT) of every HAPLOTYPE record's events."""
    events = set()
    out = subprocess.run(['samtools', 'view', bam], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        f = line.split('\t')
        if f[0] != 'HAPLOTYPE':
            continue
        contig, pos, cigar, seq = f[2], int(f[3]) - 1, f[5], f[9].upper()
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
    found = set((c, p, a, b) for c, p, a, b, _ in
                normalize([e + ('.',) for e in haplotype_events(bam, ref)], ref_path, contigs,
                          os.path.join(out_dir, 'events.vcf')))
    truth = []
    text = subprocess.run(['bcftools', 'view', '-H', truth_path], check=True, capture_output=True, text=True).stdout
    for line in text.splitlines():
        f = line.split('\t')
        band = re.search(r'BAND=(\d+)', f[7])
        truth.append((f[0], int(f[1]), f[3].upper(), f[4].upper(), 'BAND=%s' % (band.group(1) if band else '0')))
    truth = normalize(truth, ref_path, contigs, os.path.join(out_dir, 'truth.vcf'))
    side = set()
    for path in os.environ.get('SIDE_SITES', '').split():
        text = subprocess.run(['bcftools', 'query', '-f', '%CHROM\t%POS\n', path], check=True,
                              capture_output=True, text=True).stdout
        side.update((f[0], int(f[1])) for f in (line.split('\t') for line in text.splitlines()))
    for title, skip in (('', set()), (' w/o side sites', side)):
        if title and not skip:
            break
        counts = collections.defaultdict(lambda: [0, 0])
        for c, p, a, b, info in truth:
            if (c, p) in skip:
                continue
            kind = 'SNV' if len(a) == 1 and len(b) == 1 else 'indel'
            key = (int(info.split('=')[1]), kind)
            counts[key][1] += 1
            if (c, p, a, b) in found:
                counts[key][0] += 1
        print('band\ttype\tfound\ttotal\tshare' + title)
        for (band, kind), (hit, total) in sorted(counts.items()):
            print('%d\t%s\t%d\t%d\t%.3f' % (band, kind, hit, total, hit / total if total else 0.0))


if __name__ == '__main__':
    main()
