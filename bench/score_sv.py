#!/usr/bin/env python3
"""Scores an SV VCF against the planted set of make_sv_sim.sh.

Usage: score_sv.py CALLS.vcf[.gz] TRUTH.vcf LABEL [SURVIVOR_OUT_PREFIX]

Keeps PASS or "." records. A breakend line becomes a symbolic call by its
bracket form (VCF 4.2 section 5.4): on one contig t[p[ with p after POS and
]p]t with p before POS a deletion, the other two orders of those forms a
duplication, t]p] and [p[t an inversion; two contigs a translocation. Each
pair is counted once. A call matches a planted SV of its type when both ends
lie within 500 bases (insertions: the position alone). Prints recall and
precision per type; with a prefix, also writes the symbolic calls, runs
SURVIVOR eval (max distance 500) on them against the truth's BED twin and
prints its summary line beside ours, as a check on this matching.
"""
import gzip
import re
import subprocess
import sys

MAXD = 500
BRACKET = re.compile(r"([\[\]])([^:\[\]]+):(\d+)([\[\]])")


def opener(path):
    return gzip.open(path, "rt") if path.endswith(".gz") else open(path)


def info(field):
    out = {}
    for kv in field.split(";"):
        k, _, v = kv.partition("=")
        out[k] = v
    return out


def calls(path):
    seen, out = set(), []
    for line in opener(path):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        if f[6] not in ("PASS", "."):
            continue
        chrom, pos, alt, inf = f[0], int(f[1]), f[4], info(f[7])
        m = BRACKET.search(alt)
        if m:
            chr2, p = m.group(2), int(m.group(3))
            before = alt.startswith(m.group(1))  # ]p]t or [p[t
            b = m.group(1)
            key = tuple(sorted([(chrom, pos), (chr2, p)]))
            if key in seen:
                continue
            seen.add(key)
            if chr2 != chrom:
                out.append(("TRA", chrom, pos, chr2, p))
            elif (b == "[" and not before) or (b == "]" and before):
                if b == "[":  # t[p[
                    kind = "DEL" if p > pos else "DUP"
                else:  # ]p]t
                    kind = "DEL" if p < pos else "DUP"
                out.append((kind, chrom, min(pos, p), chrom, max(pos, p)))
            else:
                out.append(("INV", chrom, min(pos, p), chrom, max(pos, p)))
            continue
        kind = inf.get("SVTYPE", alt.strip("<>"))
        if kind == "BND" or kind == "FUS":
            kind = "TRA"
        end = int(inf.get("END", pos))
        out.append((kind, chrom, pos, inf.get("CHR2", chrom), end))
    return out


def truth(path):
    out = []
    for line in opener(path):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        inf = info(f[7])
        kind = inf.get("SVTYPE", "")
        if kind == "BND":
            kind = "TRA"
        out.append((kind, f[0], int(f[1]), inf.get("CHR2", f[0]), int(inf.get("END", f[1]))))
    return out


def matches(c, t):
    if c[0] != t[0]:
        return False
    if c[0] == "INS":
        return c[1] == t[1] and abs(c[2] - t[2]) <= MAXD
    ends = lambda x: sorted([(x[1], x[2]), (x[3], x[4])])
    (a1, a2), (b1, b2) = ends(c), ends(t)
    return all(p[0] == q[0] and abs(p[1] - q[1]) <= MAXD for p, q in ((a1, b1), (a2, b2)))


def main():
    got, want, label = calls(sys.argv[1]), truth(sys.argv[2]), sys.argv[3]
    for kind in ("DEL", "DUP", "INV", "TRA", "INS"):
        t = [x for x in want if x[0] == kind]
        c = [x for x in got if x[0] == kind]
        found = sum(any(matches(y, x) for y in c) for x in t)
        good = sum(any(matches(y, x) for x in t) for y in c)
        rec = found / len(t) if t else float("nan")
        prec = good / len(c) if c else float("nan")
        print(f"{label}\t{kind}\trecall {found}/{len(t)} = {rec:.2f}\tprecision {good}/{len(c)} = {prec:.2f}")
    if len(sys.argv) > 4:
        prefix = sys.argv[4]
        with open(prefix + ".calls.vcf", "w") as o:
            o.write("##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
            for i, (k, c1, p1, c2, p2) in enumerate(sorted(got, key=lambda x: (x[1], x[2]))):
                o.write(f"{c1}\t{p1}\tc{i}\tN\t<{k}>\t.\tPASS\tSVTYPE={k};CHR2={c2};END={p2}\n")
        bed = sys.argv[2][: -len(".vcf")] + ".bed" if sys.argv[2].endswith(".vcf") else sys.argv[2] + ".bed"
        run = subprocess.run(["SURVIVOR", "eval", prefix + ".calls.vcf", bed, str(MAXD), prefix + ".eval"],
                             capture_output=True, text=True)
        # Its summary: planted count, then per type (DEL/DUP/INV/TRA/INS) found,
        # missed and false calls, then recall and the false share of the calls.
        overall = [l.strip() for l in (run.stdout + run.stderr).splitlines() if l.strip().startswith("Overall:")]
        print(f"{label}\tSURVIVOR eval\t" + (overall[-1] if overall else f"no summary (exit {run.returncode})"))


if __name__ == "__main__":
    main()
