#!/usr/bin/python3
"""An independent computation of the germline model's 76 features, written
from the feature table, compared with our values.

Usage: germline_features.py FILE.vcf.gz OURS.jsonl

FILE is bgzipped and indexed; its lines are read raw through pysam's tabix
reader (so every number is the text's own double), its header through
pysam.VariantFile. OURS holds one JSON object per record in file order per
contig: {"chrom", "pos", "names": [...], "values": [text, ...]} with values
as "%.17g" texts ("nan", "inf", "-inf"). Integers and codes must be equal,
doubles equal to 1e-12 relative, NaN and infinities as such. Prints each
difference (at most 50) and exits 1 when there is any.
"""
import bisect
import json
import math
import os
import re
import sys

import numpy as np
import pysam

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import encoder_lists_agree as lists  # noqa: E402

MISSING = -999
RADII = (20, 100, 200, 1000)
MEAN_RADII = (100, 200, 1000)
# Scaled values past this have no 64-bit integer: they count as infinities.
SCALED_LIMIT = 9.2e18

FLOAT_RE = re.compile(r"\s*[+-]?((\d+\.?\d*|\.\d+)([eE][+-]?\d+)?|inf(inity)?|nan)", re.I)
INT_RE = re.compile(r"\s*[+-]?\d+")


def stod(text):
    m = FLOAT_RE.match(text)
    if not m:
        raise ValueError("stod")
    return float(m.group(0))


def stol(text):
    m = INT_RE.match(text)
    if not m:
        raise ValueError("stol")
    v = int(m.group(0))
    if not -(2 ** 63) <= v < 2 ** 63:
        raise OverflowError("stol")
    return ((v + 2 ** 31) % 2 ** 32) - 2 ** 31


def div(a, b):
    with np.errstate(all="ignore"):
        return float(np.float64(a) / np.float64(b))


def missing_text(t):
    return t in (".", "")


class Line:
    """One raw data line: INFO and the first sample's FORMAT values."""

    def __init__(self, text, first_sample_column):
        cols = text.rstrip("\n").split("\t")
        self.chrom = cols[0]
        self.pos = int(cols[1]) - 1
        self.ref = cols[3]
        alt = cols[4]
        self.alts = [] if alt == "." else [a for a in alt.split(",") if a != ""]
        self.qual = math.nan if cols[5] == "." else stod_prefix(cols[5])
        self.info = {}
        if len(cols) > 7 and cols[7] != ".":
            for pair in cols[7].split(";"):
                if pair == ".":
                    continue
                key, eq, value = pair.partition("=")
                self.info[key] = value.split(",") if eq else []
        self.fmt = {}
        if first_sample_column and len(cols) > 9:
            keys = cols[8].split(":")
            vals = cols[9].split(":")
            for i, k in enumerate(keys):
                v = vals[i] if i < len(vals) else ""
                if v != ".":
                    self.fmt[k] = v.split(",")

    def info_double(self, key, default, index=0):
        v = self.info.get(key)
        if not v or index >= len(v) or missing_text(v[index]):
            return default
        return stod(v[index])

    def info_int(self, key):
        v = self.info.get(key)
        if not v or missing_text(v[0]):
            return MISSING
        return stol(v[0])

    def fmt_int(self, key, index, default):
        v = self.fmt.get(key)
        if not v or index >= len(v) or missing_text(v[index]):
            return default
        return stol(v[index])


def stod_prefix(text):
    # QUAL: strtod's longest numeric prefix, 0 without one.
    m = FLOAT_RE.match(text)
    return float(m.group(0)) if m else 0.0


def features_of(line):
    f = {}
    f["isIndel"] = int(len(line.ref) != 1 or any(len(a) != 1 for a in line.alts))
    f["pos"] = line.pos
    f["QUAL"] = line.qual
    for k in ("MQRankSum", "FS", "MQ", "SOR", "QD", "NBQ", "ReadPosEndDist", "Entropy", "GC"):
        f[k] = line.info_double(k, MISSING)
    f["DP"] = line.info_int("DP")
    f["UDP"] = line.info_int("UDP")
    f["GQ"] = line.fmt_int("GQ", 0, MISSING)
    f["formatDP"] = line.fmt_int("DP", 0, MISSING)
    f["DBflag"] = "DB" in line.info
    f["ACtext"] = ",".join(line.info.get("AC", []))
    d = line.info_double("MLEAF", 0.0, 0) - line.info_double("MLEAF", 0.0, 1)
    f["mleaf"] = "[0.5, 0.5]" if d == 0 else "[0.5]" if d == 0.5 else "[1.0]"
    f["REFtext"] = line.ref
    f["ALTtext"] = ",".join(line.alts)
    f["RUtext"] = ",".join(line.info.get("RU", []))
    for i in range(3):
        f[f"AD_{i}"] = line.fmt_int("AD", i, 0)
    for i in range(6):
        f[f"PL_{i}"] = line.fmt_int("PL", i, MISSING)
    pl = [f[f"PL_{i}"] for i in range(6)]
    dp, ad0, ad1, ad2 = f["DP"], f["AD_0"], f["AD_1"], f["AD_2"]
    for i in range(1, 6):
        f[f"PL_{i}_r"] = div(pl[i], pl[0])
    pldiff = sorted(pl[:3])[1]
    f["PLdiffOverDP"] = div(pldiff, dp + 1)
    f["DPdiffratio"] = div((dp - f["formatDP"]) * 100, dp + 1)
    f["AD_1_r"] = div(ad1 + 1, ad0 + 1)
    f["AD_2_r"] = div(ad2 + 1, ad0 + 1)
    f["AD_diff_DP"] = div(max(ad1, ad2) - ad0, dp)
    f["AD_12_diff"] = ad1 - ad2
    f["PL_12_diff_DP"] = div(pl[1] - pl[2], dp)
    f["MQ_by_NBQ"] = div(f["MQ"] + 1, f["NBQ"] + 1)
    f["MQRS_by_DP"] = div(f["MQRankSum"] + 1, dp + 1)
    f["UDP_r"] = div(dp, f["UDP"])
    f["GQ_by_DP"] = div(f["GQ"] + 1, dp + 1)
    with np.errstate(all="ignore"):
        f["PL_34_diff_r"] = float(np.float64(f["PL_3_r"]) - np.float64(f["PL_4_r"]))
        f["PL_35_diff_r"] = float(np.float64(f["PL_3_r"]) - np.float64(f["PL_5_r"]))
        f["PL_12_diff_r"] = float(np.float64(f["PL_1_r"]) - np.float64(f["PL_2_r"]))
    f["PL_01_diff"] = pl[1] - pl[0]
    f["PL_02_diff"] = pl[2] - pl[0]
    f["PL_23_diff_DP"] = div(pl[2] - pl[3], dp)
    f["PL_13_diff_DP"] = div(pl[1] - pl[3], dp)
    f["UDP_diff"] = f["UDP"] - dp
    return f


def truncated(x):
    """A neighbour's value as a 32-bit integer, or None (no value)."""
    if not (-2147483649.0 < x < 2147483648.0):
        return None
    v = math.trunc(x)
    return None if v == MISSING else v


def window_mean(values):
    scaled = [v * 1000 * 1000 for v in values]
    if any(math.isnan(s) for s in scaled):
        return math.nan
    pos_inf = any(s >= SCALED_LIMIT for s in scaled)
    neg_inf = any(s <= -SCALED_LIMIT for s in scaled)
    if pos_inf and neg_inf:
        return math.nan
    if pos_inf:
        return math.inf
    if neg_inf:
        return -math.inf
    total = sum(math.trunc(s) for s in scaled)
    return float(total) / len(values) / 1000 / 1000


def neighbours(recs):
    n = len(recs)
    pos = [r["pos"] for r in recs]
    for i, r in enumerate(recs):
        prev = recs[i - 1] if i > 0 and pos[i] - pos[i - 1] <= 1000 else None
        nxt = recs[i + 1] if i + 1 < n and pos[i + 1] - pos[i] <= 1000 else None
        d_prev = pos[i] - prev["pos"] if prev else MISSING
        d_next = nxt["pos"] - pos[i] if nxt else MISSING
        r["pos_dist_mean"] = (d_prev + d_next) / 2
        mq = r["MQ"]
        m_prev = truncated(prev["MQ"]) if prev else None
        m_next = truncated(nxt["MQ"]) if nxt else None
        h_prev = mq - m_prev if m_prev is not None else MISSING
        h_next = mq - m_next if m_next is not None else MISSING
        with np.errstate(all="ignore"):
            r["mq_diff_mean"] = float((np.float64(h_prev) + np.float64(h_next)) / 2)
        r["mq_prev_diff_r"] = div(h_prev, mq)
        r["mq_after_diff_r"] = div(h_next, mq)
        q_prev = truncated(prev["QUAL"]) if prev else None
        q_next = truncated(nxt["QUAL"]) if nxt else None
        r["qual_prev_diff_r"] = div(r["QUAL"] - q_prev if q_prev is not None else MISSING, r["QUAL"])
        r["qual_after_diff_r"] = div(r["QUAL"] - q_next if q_next is not None else MISSING, r["QUAL"])
    for t in RADII:
        for i, r in enumerate(recs):
            window = recs[bisect.bisect_left(pos, pos[i] - t):bisect.bisect_right(pos, pos[i] + t)]
            r[f"NB_{t}"] = len(window) - 1
            if t not in MEAN_RADII:
                continue
            for k in ("QUAL", "MQ", "NBQ", "ReadPosEndDist", "AD_diff_DP"):
                r[f"NB_{k}_MEAN_{t}"] = window_mean([w[k] for w in window])
            r[f"NB_GQ_MEAN_{t}"] = float(sum(w["GQ"] for w in window)) / len(window)


def lookup(table, value):
    distinct = list(dict.fromkeys(table))
    return distinct.index(value) if value in distinct else len(distinct)


SNP_AC = ["1,1", "1", "2"]
SNP_ACMLEAF = ["1,1_[0.5, 0.5]", "1_[0.5]", "2_[0.5]", "2_[1.0]"]


def encode(r):
    if not r["isIndel"]:
        r["AC"] = lookup(SNP_AC, r["ACtext"])
        r["DB"] = int(r["DBflag"])
        r["REF"] = lookup(list("ACGT"), r["REFtext"])
        r["ALT"] = lookup(lists.snp_alt(), r["ALTtext"])
        r["REF_ALT_inter"] = lookup(lists.snp_ref_alt(), r["REFtext"] + "_" + r["ALTtext"])
        r["AC_MLEAF_inter"] = lookup(SNP_ACMLEAF, r["ACtext"] + "_" + r["mleaf"])
        return
    ru = r["RUtext"]
    for b in "ACGT":
        r[f"RU_{b}_r"] = (ru.count(b) + 0.25) / (len(ru) + 1)
    category = ru if len(ru) <= 3 else str(len(ru)) if len(ru) <= 14 else "multi"
    ref = r["REFtext"] if len(r["REFtext"]) <= 3 else "multi"
    alt = r["ALTtext"] if len(r["ALTtext"]) <= 3 else "multi"
    r["AC"] = lookup(SNP_AC, r["ACtext"])
    r["DB"] = int(r["DBflag"])
    r["REF"] = lookup(lists.indel_allele(), ref)
    r["ALT"] = lookup(lists.indel_allele(), alt)
    r["RU"] = lookup(lists.indel_ru(), category)


BASE = (["QUAL", "MQRankSum", "FS", "MQ", "SOR", "DP", "QD", "NBQ", "GQ", "Entropy",
         "ReadPosEndDist", "AC", "DB", "REF", "ALT", "AD_0", "AD_2", "PL_1", "PL_2", "PL_3",
         "PL_1_r", "PL_5_r", "PLdiffOverDP", "DPdiffratio", "AD_1_r", "AD_2_r", "AD_diff_DP",
         "PL_12_diff_r", "AD_12_diff", "PL_12_diff_DP", "MQ_by_NBQ", "MQRS_by_DP", "UDP_r",
         "GQ_by_DP", "PL_34_diff_r", "PL_35_diff_r", "PL_01_diff", "PL_02_diff", "PL_23_diff_DP",
         "PL_13_diff_DP", "mq_prev_diff_r", "mq_after_diff_r", "pos_dist_mean", "mq_diff_mean",
         "qual_prev_diff_r", "qual_after_diff_r", "UDP_diff", "NB_20", "NB_100", "NB_200", "NB_1000"]
        + [f"NB_{k}_MEAN_{t}" for k in ("QUAL", "MQ", "NBQ", "GQ", "ReadPosEndDist", "AD_diff_DP")
           for t in MEAN_RADII]
        + ["GC", "DB_present"])
SNP_ONLY = ["REF_ALT_inter", "AC_MLEAF_inter"]
INDEL_ONLY = ["RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU"]
INTEGER = {"DP", "GQ", "AC", "DB", "REF", "ALT", "AD_0", "AD_2", "PL_1", "PL_2", "PL_3", "AD_12_diff",
           "PL_01_diff", "PL_02_diff", "UDP_diff", "NB_20", "NB_100", "NB_200", "NB_1000", "DB_present",
           "REF_ALT_inter", "AC_MLEAF_inter", "RU"}


def same(name, ours_text, theirs):
    ours = float(ours_text)
    if math.isnan(theirs) or math.isnan(ours):
        return math.isnan(theirs) and math.isnan(ours)
    if name in INTEGER or math.isinf(theirs) or math.isinf(ours):
        return ours == theirs
    return ours == theirs or abs(ours - theirs) <= 1e-12 * max(abs(ours), abs(theirs))


def main():
    path, ours_path = sys.argv[1], sys.argv[2]
    header = pysam.VariantFile(path).header
    db_present = int("DB" in header.info)
    has_sample = len(header.samples) > 0
    tbx = pysam.TabixFile(path)
    theirs = {}
    for contig in tbx.contigs:
        recs = [features_of(Line(text, has_sample)) for text in tbx.fetch(contig)]
        neighbours(recs)
        for r in recs:
            encode(r)
            r["DB_present"] = db_present
            r["names"] = BASE + (INDEL_ONLY if r["isIndel"] else SNP_ONLY)
        theirs[contig] = recs
    with open(ours_path) as f:
        ours = [json.loads(line) for line in f if line.strip()]
    ours_by = {}
    for o in ours:
        ours_by.setdefault(o["chrom"], []).append(o)
    problems = []
    compared = 0
    for contig in sorted(set(theirs) | set(ours_by)):
        a, b = ours_by.get(contig, []), theirs.get(contig, [])
        if len(a) != len(b):
            problems.append(f"{contig}: {len(a)} records of ours, {len(b)} recomputed")
        for o, r in zip(a, b):
            where = f"{contig}:{r['pos'] + 1}"
            if o["pos"] != r["pos"]:
                problems.append(f"{where}: our record is at {o['pos'] + 1}")
                continue
            if o["names"] != r["names"]:
                problems.append(f"{where}: names differ: ours {o['names']}")
                continue
            for name, value in zip(o["names"], o["values"]):
                compared += 1
                if not same(name, value, float(r[name])):
                    problems.append(f"{where}: {name}: ours {value}, recomputed {r[name]!r}")
    for p in problems[:50]:
        print(p)
    print(f"{compared} values compared", file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
