#!/usr/bin/env bash
# Makes the phasing truth of the phaser tests: ref.fa, one random 4 kb contig,
# and truth.vcf, the phased variants of a diploid sample simulated on it by
# mason_variator (heterozygous small indels, homozygous and two-allele SNPs).
# Variants closer than 4 bases to another are dropped, so that each one shows
# in an alignment on its own. Needs seqan-apps (scripts/setup).
set -euo pipefail
cd "$(dirname "$0")"
MASON=/usr/lib/seqan/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - ref.fa <<'PY'
import random, sys
rng = random.Random(31)
seq = ''.join(rng.choice('ACGT') for _ in range(4000))
with open(sys.argv[1], 'w') as out:
    out.write('>chrP\n')
    for i in range(0, len(seq), 60):
        out.write(seq[i:i + 60] + '\n')
PY
$MASON/mason_variator -s 17 -n 2 -ir ref.fa -ov "$work/sim.vcf" --no-gen-var-ids \
  --snp-rate 0.012 --small-indel-rate 0.012 --max-small-indel-size 4 --sv-indel-rate 0 \
  --sv-inversion-rate 0 --sv-translocation-rate 0 --sv-duplication-rate 0 >/dev/null 2>&1
rm -f ref.fa.fai

/usr/bin/python3 - "$work/sim.vcf" truth.vcf <<'PY'
import sys
header, rows = [], []
for line in open(sys.argv[1]):
    if line.startswith('##'):
        if line.startswith(('##fileformat', '##contig')):
            header.append(line)
    elif line.startswith('#'):
        header.append('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        header.append(line)
    else:
        f = line.rstrip('\n').split('\t')
        rows.append((int(f[1]), len(f[3]), f))
rows.sort(key=lambda r: r[0])
keep = []
for i, (pos, rlen, f) in enumerate(rows):
    near = False
    for j in (i - 1, i + 1):
        if 0 <= j < len(rows):
            p, l, _ = rows[j]
            lo, hi = (rows[j], rows[i]) if p <= pos else (rows[i], rows[j])
            if hi[0] < lo[0] + lo[1] + 4:
                near = True
    if not near:
        keep.append(f)
with open(sys.argv[2], 'w') as out:
    out.writelines(header)
    for f in keep:
        out.write('\t'.join(f[:5] + ['.', 'PASS', '.', 'GT', f[9]]) + '\n')
PY
