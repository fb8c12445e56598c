#!/usr/bin/env python3
"""Checks that ApplyVarCal gave every call the score VarCal wrote for it.

usage: check_recal_scores.py INPUT RECAL OUTPUT TRANCHES (cutoff X | sensitivity S)

INPUT is the call set VarCal (--var_type BOTH) and ApplyVarCal read, RECAL
VarCal's recalibration VCF, OUTPUT ApplyVarCal's VCF. A call is scored when
its FILTER passes and an ALT differs from REF. Its recalibration record is the
one at its position whose END is the call's (INFO END, else the last base of
REF); of several, the k-th call there with that END takes the k-th; a line
given twice is one call. Every scored call must have one, every recalibration
record must be taken, and the output must carry its VQSLOD and culprit and
the FILTER the mode gives; other records pass unchanged. Prints the figures;
exits 1 with the first faults.
"""
import gzip
import sys


def records(path):
    with gzip.open(path, "rt") as f:
        for line in f:
            if not line.startswith("#"):
                yield line.rstrip("\n").split("\t")


def info(column):
    return dict(item.partition("=")[::2] for item in column.split(";"))


def end_of(r):
    return int(info(r[7]).get("END") or int(r[1]) + len(r[3]) - 1)


def scored(r):
    return r[6] in ("PASS", ".") and any(a not in ("", r[3]) for a in r[4].split(","))


def filter_for(lod, mode, level, tranches_path):
    if mode == "cutoff":
        return "LOW_VQSLOD" if lod < level else "PASS"
    kept = []
    with open(tranches_path) as f:
        for line in f:
            fields = line.strip().split(",")
            if line.startswith("#") or fields[0] == "targetTruthSensitivity":
                continue
            if float(fields[0]) >= level:
                kept.append((float(fields[0]), float(fields[5]), fields[6]))
    kept.sort(reverse=True)  # highest sensitivity first
    if lod >= kept[-1][1]:
        return "PASS"
    for _, minimum, name in reversed(kept[:-1]):
        if lod >= minimum:
            return name
    return kept[0][2] + "+"


def main():
    input_path, recal_path, output_path, tranches_path, mode, level = sys.argv[1:7]
    level = float(level)
    recal = {}
    for r in records(recal_path):
        recal.setdefault((r[0], int(r[1]), end_of(r)), []).append(info(r[7]))
    taken = {key: 0 for key in recal}
    faults = []
    inputs = list(records(input_path))
    outputs = list(records(output_path))
    if len(inputs) != len(outputs):
        faults.append("%d input records, %d output records" % (len(inputs), len(outputs)))
    seen = {}  # line -> its recalibration INFO, for the position being read
    counts = {}
    place = None
    n_scored = n_shared = 0
    shared = {}
    for r in inputs:
        shared[(r[0], r[1])] = shared.get((r[0], r[1]), 0) + 1
    for r, o in zip(inputs, outputs):
        if (r[0], r[1]) != place:
            place, seen, counts = (r[0], r[1]), {}, {}
        if o[:6] != r[:6]:
            faults.append("record changed: %s" % "\t".join(o[:6]))
        if not scored(r):
            if o[6:8] != r[6:8]:
                faults.append("unscored record changed: %s" % "\t".join(o[:8]))
            continue
        line = "\t".join(r)
        if line in seen:
            want = seen[line]
        else:
            key = (r[0], int(r[1]), end_of(r))
            k = counts.get(key, 0)
            counts[key] = k + 1
            want = recal[key][k] if k < len(recal.get(key, [])) else None
            if want is not None:
                taken[key] += 1
            seen[line] = want
        if want is None:
            faults.append("no recalibration record for %s" % "\t".join(r[:5]))
            continue
        got = info(o[7])
        expected_filter = filter_for(float(want["VQSLOD"]), mode, level, tranches_path)
        if got.get("VQSLOD") != want["VQSLOD"] or got.get("culprit") != want["culprit"] or o[6] != expected_filter:
            faults.append("%s: VQSLOD %s culprit %s FILTER %s, recalibration file says %s %s %s" % (
                "\t".join(r[:5]), got.get("VQSLOD"), got.get("culprit"), o[6], want["VQSLOD"], want["culprit"],
                expected_filter))
        n_scored += 1
        n_shared += shared[(r[0], r[1])] > 1
    for key, n in taken.items():
        if n != len(recal[key]):
            faults.append("%d of %d recalibration records at %s:%d END=%d taken" % (n, len(recal[key]), *key))
    print("records %d, scored %d (%d at a shared position), faults %d" % (len(inputs), n_scored, n_shared,
                                                                         len(faults)))
    for fault in faults[:20]:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
