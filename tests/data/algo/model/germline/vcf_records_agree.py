#!/usr/bin/python3
"""Checks parsed VCF records against python3-pysam's reading of the same file.

Usage: vcf_records_agree.py FILE.vcf.gz DUMP.jsonl [FILE.vcf.gz DUMP.jsonl ...]

DUMP holds one JSON object per record, as the C++ test wrote it from our
parse: chrom, pos (0-based), end, id, ref, alts, qual (text or null),
filters, info (key -> list of texts, [] for a flag) and samples (name ->
key -> list of texts). Values are compared as text where pysam keeps text,
as float32 or integers where the header types them. Prints one line per
disagreement and exits 1 when there is any.
"""
import json
import math
import re
import struct
import sys

import pysam

MISSING = {".", ""}


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def same_token(ours, theirs):
    """One value: our text against pysam's typed value."""
    if theirs is None:
        return ours in MISSING
    if isinstance(theirs, bool):
        return False
    if isinstance(theirs, int):
        try:
            return int(ours) == theirs
        except ValueError:
            return False
    if isinstance(theirs, float):
        if ours in MISSING:
            return False
        try:
            v = f32(float(ours))
        except (ValueError, OverflowError):
            return False
        return (math.isnan(v) and math.isnan(theirs)) or v == theirs
    return ours == theirs


def tokens(theirs):
    """pysam's value as a flat list (strings split at commas as we split)."""
    if isinstance(theirs, tuple):
        out = []
        for t in theirs:
            out.extend(t.split(",") if isinstance(t, str) else [t])
        return out
    if isinstance(theirs, str):
        return theirs.split(",")
    return [theirs]


def all_missing_ours(values):
    return all(v in MISSING for v in values)


def all_missing_theirs(value):
    # htslib keeps a missing String value as the text ".".
    if isinstance(value, tuple):
        return all(v is None or v == "." for v in value)
    return value is None or value == "."


def same_values(ours, theirs):
    t = tokens(theirs)
    if len(ours) != len(t):
        # htslib drops trailing missing values of a vector.
        if len(ours) > len(t) and all(v in MISSING for v in ours[len(t):]):
            ours = ours[: len(t)]
        else:
            return False
    return all(same_token(o, x) for o, x in zip(ours, t))


def gt_tuple(text, n_alleles):
    # htslib reads an allele index past the record's alleles as missing.
    return tuple(None if a in MISSING or int(a) >= n_alleles else int(a)
                 for a in re.split(r"[/|]", text))


def raw_info(rec):
    """The INFO column as htslib writes the record: key -> value text."""
    out = {}
    column = str(rec).rstrip("\n").split("\t")[7]
    if column != ".":
        for pair in column.split(";"):
            key, _, value = pair.partition("=")
            out[key] = value
    return out


def compare(ours, rec, where, problems):
    def bad(what, a, b):
        problems.append(f"{where}: {what}: ours {a!r}, pysam {b!r}")

    if ours["chrom"] != rec.chrom:
        bad("CHROM", ours["chrom"], rec.chrom)
    if ours["pos"] != rec.start:
        bad("POS", ours["pos"], rec.start)
    # htslib takes the end from END only when the header declares it an
    # Integer; our reader takes any END value.
    end = rec.stop
    end_type = rec.header.info["END"].type if "END" in rec.header.info else None
    if end_type != "Integer" and "END" in raw_info(rec):
        end = int(raw_info(rec)["END"].split(",")[0])
    if ours["end"] != end:
        bad("END", ours["end"], end)
    if ours["id"] != (rec.id or ""):
        bad("ID", ours["id"], rec.id)
    if ours["ref"] != rec.ref:
        bad("REF", ours["ref"], rec.ref)
    if ours["alts"] != list(rec.alts or []):
        bad("ALT", ours["alts"], rec.alts)
    if ours["qual"] is None:
        # Our records hold a missing QUAL as NaN.
        if rec.qual is not None and not math.isnan(rec.qual):
            bad("QUAL", None, rec.qual)
    elif rec.qual is None or f32(float(ours["qual"])) != rec.qual:
        bad("QUAL", ours["qual"], rec.qual)
    if set(ours["filters"]) != set(rec.filter.keys()):
        bad("FILTER", ours["filters"], list(rec.filter.keys()))

    info = dict(ours["info"])
    theirs_info = {}
    for key in rec.info.keys():
        try:
            theirs_info[key] = rec.info[key]
        except ValueError:
            # Number=G outside FORMAT: pysam refuses to type it; htslib's
            # text of the value stands in.
            theirs_info[key] = raw_info(rec)[key]
    # pysam shows END as the record's stop only.
    info.pop("END", None)
    theirs_info.pop("END", None)
    for key in sorted(set(info) | set(theirs_info)):
        a, b = info.get(key), theirs_info.get(key)
        if a is None or b is None:
            if not (b is None and a is not None and all_missing_ours(a)):
                bad("INFO " + key, a, b)
        elif b is True:
            # A Flag is present in both; htslib drops a value written after
            # one ("DB=0"), which we keep as text.
            pass
        elif not same_values(a, b):
            bad("INFO " + key, a, b)

    for name in rec.samples:
        ours_sample = ours["samples"].get(name, {})
        theirs_sample = rec.samples[name]
        for key in sorted(set(ours_sample) | set(theirs_sample.keys())):
            a = ours_sample.get(key)
            b = theirs_sample.get(key) if key in theirs_sample else None
            if key == "GT":
                if a is not None and all_missing_ours(a):
                    a = None
                if a is None and all_missing_theirs(b):
                    continue
                if a is None or b is None or len(a) != 1 or gt_tuple(a[0], len(rec.alleles)) != tuple(b):
                    bad(f"FORMAT {name} GT", a, b)
                continue
            if a is None or all_missing_ours(a):
                if not all_missing_theirs(b):
                    bad(f"FORMAT {name} {key}", a, b)
            elif all_missing_theirs(b) or not same_values(a, b):
                bad(f"FORMAT {name} {key}", a, b)
    for name in ours["samples"]:
        if name not in rec.samples:
            bad("sample", name, None)


def main():
    args = sys.argv[1:]
    problems = []
    pysam.set_verbosity(0)
    for path, dump in zip(args[::2], args[1::2]):
        problems += check_file(path, dump)
    for p in problems[:50]:
        print(p)
    sys.exit(1 if problems else 0)


def check_file(path, dump):
    with open(dump) as f:
        ours = [json.loads(line) for line in f if line.strip()]
    problems = []
    with pysam.VariantFile(path) as vf:
        theirs = list(vf)
    # A record at POS 0 (a telomere) ends where the contig begins: no window
    # of the indexed reader overlaps it, so it never reaches the parser.
    telomeric = [r for r in theirs if r.start < 0]
    if telomeric:
        print(f"{path}: {len(telomeric)} records at POS 0 not compared", file=sys.stderr)
    theirs = [r for r in theirs if r.start >= 0]
    # Our reader goes contig by contig through the index: compare each
    # contig's records in file order.
    def by_chrom(records, chrom_of):
        groups = {}
        for r in records:
            groups.setdefault(chrom_of(r), []).append(r)
        return groups

    ours_by, theirs_by = by_chrom(ours, lambda o: o["chrom"]), by_chrom(theirs, lambda r: r.chrom)
    for chrom in sorted(set(ours_by) | set(theirs_by)):
        a, b = ours_by.get(chrom, []), theirs_by.get(chrom, [])
        if len(a) != len(b):
            problems.append(f"{path}: {chrom}: {len(a)} records parsed, pysam reads {len(b)}")
        for o, r in zip(a, b):
            compare(o, r, f"{path} {r.chrom}:{r.pos}", problems)
    return problems


if __name__ == "__main__":
    main()
