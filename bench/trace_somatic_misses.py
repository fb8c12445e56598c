#!/usr/bin/env python3
"""Shows where a haplotype-based tumor-normal caller lost the planted somatic
SNVs it did not PASS: usage
    trace_somatic_misses.py SOMATIC.vcf.gz CALLS.vcf.gz HAP.bam [OTHER.vcf.gz]
SOMATIC is the truth of bench/make_somatic_sim.sh (INFO BAND), CALLS the
caller's VCF and HAP.bam its haplotype BAM (--bam_output: haplotype records
without a ZR tag, their region in the ZH tag). Environment: BANDS (default
"10 20 40"), the bands traced; SIDE_SITES, VCFs whose sites are planted to be
filtered (panel of normals, dbSNP without COSMIC), marked apart; TUMOR
(default TUMOR), the tumor sample whose AD is shown.
Per missed SNV, one line: the assembled regions over the site, how many of
their haplotypes carry the ALT, the caller's record there (FILTER, TLOD, NLOD,
tumor AD) and OTHER's record, then the cause: no assembled region, no
haplotype with the ALT, haplotype but no record (no ALT passed the candidate
LODs), or the record's FILTER. A count per band and cause closes the list.
SNVs only: an indel's haplotype base test would need its alignment."""
import collections
import gzip
import os
import re
import subprocess
import sys

TUMOR = os.environ.get("TUMOR", "TUMOR")

def records(path):
    """Position -> VCF rows (split into fields), each ending with the tumor
    sample's field (TUMOR, by name; else the first sample)."""
    out = collections.defaultdict(list)
    column = 9
    with gzip.open(path, "rt") as f:
        for line in f:
            if line.startswith("#CHROM"):
                names = line.rstrip("\n").split("\t")
                if TUMOR in names:
                    column = names.index(TUMOR)
            elif line[0] != "#":
                row = line.rstrip("\n").split("\t")
                out[int(row[1])].append(row + [row[column] if len(row) > column else ""])
    return out


def haplotype_regions(bam):
    """Region -> (start, end, [(1-based position, CIGAR, bases)]) of the haplotype records."""
    regions = {}
    view = subprocess.run(["samtools", "view", bam], check=True, capture_output=True, text=True).stdout
    for line in view.splitlines():
        row = line.split("\t")
        tags = dict((t[:2], t[5:]) for t in row[11:])
        if "ZR" in tags or "ZH" not in tags:
            continue
        name = tags["ZH"].rsplit("_H", 1)[0]
        start, end = (int(x) for x in name[1:].split("_"))
        regions.setdefault(name, (start, end, []))[2].append((int(row[3]), row[5], row[9]))
    return regions


def base_at(pos, cigar, bases, site):
    """The haplotype's base at 1-based reference position `site`, "-" in a deletion."""
    r, q = pos, 0
    for n, op in re.findall(r"(\d+)([MIDNSHP=X])", cigar):
        n = int(n)
        if op in "M=X":
            if r <= site < r + n:
                return bases[q + site - r]
            r, q = r + n, q + n
        elif op in "IS":
            q += n
        elif op in "DN":
            if r <= site < r + n:
                return "-"
            r += n
    return None


def describe(rows):
    if not rows:
        return "none"
    out = []
    for row in rows:
        info = dict(kv.split("=", 1) for kv in row[7].split(";") if "=" in kv)
        fmt = row[8].split(":") if len(row) > 9 else []
        tumor = dict(zip(fmt, row[-1].split(":"))) if fmt else {}
        out.append("%s>%s %s TLOD=%s NLOD=%s AD=%s" % (row[3], row[4], row[6], info.get("TLOD", "-"),
                                                      info.get("NLOD", "-"), tumor.get("AD", "-")))
    return " | ".join(out)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    truth_path, calls_path, bam = sys.argv[1:4]
    other = records(sys.argv[4]) if len(sys.argv) > 4 else {}
    bands = {int(b) for b in os.environ.get("BANDS", "10 20 40").split()}
    side = set()
    for path in os.environ.get("SIDE_SITES", "").split():
        side.update(records(path).keys())
    calls = records(calls_path)
    regions = haplotype_regions(bam)
    causes = collections.Counter()
    for pos, rows in sorted(records(truth_path).items()):
        for t in rows:
            band = int(re.search(r"BAND=(\d+)", t[7]).group(1))
            ref, alt = t[3], t[4]
            if band not in bands or len(ref) != 1 or len(alt) != 1:
                continue
            here = calls.get(pos, [])
            if any(c[3] == ref and c[4] == alt and c[6] == "PASS" for c in here):
                continue
            over = [hs for start, end, hs in regions.values() if start < pos <= end]
            carrying = sum(1 for hs in over for p, cigar, bases in hs if base_at(p, cigar, bases, pos) == alt)
            mine = [c for c in here if c[3] == ref and c[4] == alt] or here
            if not over:
                cause = "no assembled region"
            elif carrying == 0:
                cause = "no haplotype with the ALT"
            elif not here:
                cause = "haplotype, no record"
            else:
                cause = "FILTER " + mine[0][6]
            if pos in side:
                cause += " (side site)"
            causes[(band, cause)] += 1
            print("%d %s>%s band %d | regions %d haplotypes %d with ALT %d | calls: %s | other: %s | %s" % (
                pos, ref, alt, band, len(over), sum(len(hs) for hs in over), carrying, describe(here),
                describe(other.get(pos, [])), cause))
    print()
    for (band, cause), n in sorted(causes.items()):
        print("band %d %%: %3d %s" % (band, n, cause))


if __name__ == "__main__":
    main()
