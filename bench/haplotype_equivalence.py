#!/usr/bin/env python3
"""Splits the differences of a scored call set into representation and real ones.

    haplotype_equivalence.py REF.fa TRUTH.vcf.gz CALLS.vcf.gz [LABEL]

TRUTH and CALLS are the normalised sets bench/score_calls.sh writes into its
work directory (run it with KEEP=1: truth.vcf.gz and calls.vcf.gz there).
Every record found on one side only, or on both with other genotypes, is
grouped with those within 150 bases of it; a group counts as a representation
difference when some phasing of the calls' heterozygous records in it spells
the same two haplotypes as some phasing of the truth over the group and 60
bases around it. Prints the groups, how many are representation differences,
and per type the score with the records of those groups counted as found and
a record with another genotype counted as both missed and false: what remains
are the real misses and false calls.
"""
import itertools
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fasta import read_fasta  # noqa: E402

ref_path, truth_path, calls_path = sys.argv[1:4]
label = sys.argv[4] if len(sys.argv) > 4 else calls_path
ref = read_fasta(ref_path)


def load(path):
    out = []
    text = subprocess.run(["bcftools", "view", "-H", path], capture_output=True, text=True, check=True).stdout
    for line in text.splitlines():
        f = line.split("\t")
        gt = f[9].split(":")[0].replace("|", "/").split("/")
        out.append((f[0], int(f[1]), f[3], f[4].split(","), gt))
    return out


def key(v):
    return (v[0], v[1], v[2], ",".join(v[3]), "/".join(sorted(v[4])))


def kind(v):
    return "snps" if len(v[2]) == 1 and all(len(a) == 1 for a in v[3]) else "indels"


truth, calls = load(truth_path), load(calls_path)
tk, ck = {key(v) for v in truth}, {key(v) for v in calls}
bad = sorted({(k[0], k[1]) for k in tk ^ ck})
groups = []
for c, p in bad:
    if groups and groups[-1][0] == c and p - groups[-1][2] < 150:
        groups[-1][2] = p
    else:
        groups.append([c, p, p])


def haplotypes(records, c, lo, hi):
    vs = [v for v in records if v[0] == c and v[1] + len(v[2]) > lo and v[1] < hi]
    lo = min([lo] + [v[1] for v in vs])
    hi = max([hi] + [v[1] + len(v[2]) for v in vs])
    hets = [i for i, v in enumerate(vs) if len(set(v[4])) > 1][:14]
    out = set()
    for flips in itertools.product([0, 1], repeat=len(hets)):
        flip = dict(zip(hets, flips))
        pair = []
        for h in (0, 1):
            seq, p, ok = "", lo, True
            for i, (_, pos, r, alts, gt) in enumerate(vs):
                g = gt[(h ^ flip.get(i, 0)) % len(gt)]
                if g in ("0", "."):
                    continue
                if pos < p:
                    ok = False
                    break
                seq += ref[c][p - 1:pos - 1] + alts[int(g) - 1]
                p = pos + len(r)
            pair.append(seq + ref[c][p - 1:hi - 1] if ok else None)
        if None not in pair:
            out.add(tuple(sorted(pair)))
    return out, lo, hi


same = []
for c, s, e in groups:
    lo, hi = s - 60, e + 60
    for _ in range(3):  # widen until both sides' records fit
        _, tlo, thi = haplotypes(truth, c, lo, hi)
        _, clo, chi = haplotypes(calls, c, lo, hi)
        lo, hi = min(lo, tlo, clo), max(hi, thi, chi)
    t, _, _ = haplotypes(truth, c, lo, hi)
    k, _, _ = haplotypes(calls, c, lo, hi)
    same.append(bool(t & k))

print(f"{label}: {len(groups)} groups of differences, {sum(same)} of them representation only")
real = [f"{c}:{s}-{e}" for (c, s, e), eq in zip(groups, same) if not eq]
for where in real[:12]:
    print(f"  real difference: {where}")
if len(real) > 12:
    print(f"  ... and {len(real) - 12} more")


def inside(v, wanted):
    return any(v[0] == c and s - 60 <= v[1] <= e + 60 for (c, s, e), eq in zip(groups, same) if eq == wanted)


print(f"{'calls':24} {'type':6} {'truth':>7} {'called':>7} {'FP':>7} {'FN':>7} {'precision':>9} {'recall':>9} {'F1':>9}")
for ty in ("snps", "indels"):
    t = [v for v in truth if kind(v) == ty]
    k = [v for v in calls if kind(v) == ty]
    fn = sum(1 for v in t if key(v) not in ck and not inside(v, True))
    fp = sum(1 for v in k if key(v) not in tk and not inside(v, True))
    p = (len(k) - fp) / len(k) if k else 0
    r = (len(t) - fn) / len(t) if t else 0
    f1 = 2 * p * r / (p + r) if p + r else 0
    print(f"{label:24} {ty:6} {len(t):7d} {len(k):7d} {fp:7d} {fn:7d} {p:9.4f} {r:9.4f} {f1:9.4f}")
