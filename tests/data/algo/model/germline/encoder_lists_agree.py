#!/usr/bin/python3
"""Rebuilds the four constructed category lists of the germline encoders from
their construction rules and compares them entry by entry with ours.

Usage: encoder_lists_agree.py OURS.json
OURS.json maps "snp_alt", "snp_ref_alt", "indel_allele" and "indel_ru" to our
lists in code order. Prints each difference; exits 1 when there is any.
"""
import itertools
import json
import sys

BASES = "ACGT"


def snp_alt():
    # Each base, then that base with each other base as a second alternate.
    out = []
    for b in BASES:
        out.append(b)
        out += [f"{b},{c}" for c in BASES if c != b]
    return out


def snp_ref_alt():
    # REF "_" one alternate, then that alternate with a second one, where no
    # alternate equals REF or the other alternate.
    out = []
    for r in BASES:
        for b in (x for x in BASES if x != r):
            out.append(f"{r}_{b}")
            out += [f"{r}_{b},{c}" for c in BASES if c not in (r, b)]
    return out


def words(n):
    return ["".join(p) for p in itertools.product(BASES, repeat=n)]


def indel_allele():
    singles = words(1)
    pairs = [w for w in words(2) if w[0] != w[1]]
    triples = [w for w in words(3) if w[0] != w[2]]
    assert (len(singles), len(pairs), len(triples)) == (4, 12, 48)
    return sorted(singles + pairs + triples, key=lambda s: s.encode()) + ["multi"]


def indel_ru():
    lengths = [str(n) for n in range(4, 15)]
    pairs = [w for w in words(2) if w[0] != w[1]]
    triples = [w for w in words(3) if len(set(w)) > 1]
    assert (len(pairs), len(triples)) == (12, 60)
    body = [""] + lengths + words(1) + pairs + triples
    return sorted(body, key=lambda s: s.encode()) + ["multi"]


def main():
    with open(sys.argv[1]) as f:
        ours = json.load(f)
    expected = {"snp_alt": snp_alt(), "snp_ref_alt": snp_ref_alt(),
                "indel_allele": indel_allele(), "indel_ru": indel_ru()}
    sizes = {"snp_alt": 16, "snp_ref_alt": 36, "indel_allele": 65, "indel_ru": 89}
    problems = []
    for name, theirs in expected.items():
        if len(theirs) != sizes[name]:
            problems.append(f"{name}: rebuilt {len(theirs)} entries, expected {sizes[name]}")
        mine = ours.get(name)
        if mine is None:
            problems.append(f"{name}: missing from our lists")
            continue
        if len(mine) != len(theirs):
            problems.append(f"{name}: ours has {len(mine)} entries, rebuilt {len(theirs)}")
        for i, (a, b) in enumerate(zip(mine, theirs)):
            if a != b:
                problems.append(f"{name}[{i}]: ours {a!r}, rebuilt {b!r}")
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
