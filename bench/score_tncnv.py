#!/usr/bin/python3
"""Scores segments against the events TNcnvCloseTiming planted.

  score_tncnv.py OUTDIR ours|pscbs SEGFILE TARGETS_PER_CONTIG SITE_EVERY

An event (10 targets and 5 het sites or more) is found when a segment's two
ends lie within 2 targets of its ends; for ours, also whether the copy-ratio
mode is within 0.1 (log2) of the planted ratio and the minor-allele 95 %
interval holds the planted fraction. Precision: the share of segment
breakpoints within 2 targets of a planted breakpoint.
Targets are 200 bases every 1000 from 1000 on each contig; sites sit 100
bases into every target that has one.
"""
import csv
import sys

outdir, kind, segfile = sys.argv[1:4]
events = []
for line in open(f"{outdir}/planted.tsv"):
    c, first, last, ratio, minor = line.split()
    events.append((c, int(first), int(last), float(ratio), float(minor)))
# Target index within the contig from a genomic coordinate.
def index_of(pos):
    return (pos - 1000) / 1000.0

segs = []
with open(segfile) as f:
    rows = list(csv.reader(f, delimiter="\t"))
header, rows = rows[0], rows[1:]
for r in rows:
    d = dict(zip(header, r))
    if kind == "ours":
        c = d["Chromosome"]
        s, e = index_of(int(d["Start"])), index_of(int(d["End"]) - 200)
        segs.append((c, s, e, float(d["Segment_Mean_Post_Mode"]), float(d["MAF_Post_Lo"]), float(d["MAF_Post_Hi"]),
                     int(d["Num_SNPs"])))
    else:
        if d["tcnStart"] in ("NA", "") or d["tcnEnd"] in ("NA", ""):
            continue
        c = "chr" + d["chromosome"]
        s, e = index_of(float(d["tcnStart"]) - 100), index_of(float(d["tcnEnd"]) - 100)
        segs.append((c, s, e, None, None, None, None))

# Planted target indexes are global: contig k holds the k-th block.
def global_index(c, local, targets_per_contig):
    return (int(c[3:]) - 1) * targets_per_contig + local

targets_per_contig = int(sys.argv[4]) if len(sys.argv) > 4 else 50000
sites_every = int(sys.argv[5]) if len(sys.argv) > 5 else 10

eligible = found = ratio_ok = maf_ok = maf_edge = 0
for c, first, last, ratio, minor in events:
    n_t = last - first + 1
    n_s = len([t for t in range(first, last + 1) if t % sites_every == 0])
    if n_t < 10 or n_s < 5:
        continue
    eligible += 1
    for sc, s, e, mode, lo, hi, nsnp in segs:
        if sc != c:
            continue
        gs, ge = global_index(c, s, targets_per_contig), global_index(c, e, targets_per_contig)
        if abs(gs - first) <= 2 and abs(ge - last) <= 2:
            found += 1
            if mode is not None:
                ratio_ok += abs(mode - ratio) <= 0.1
                maf_ok += lo <= minor <= hi
                # The sampler's range is the open (0, 0.5): a planted 0 or 0.5
                # is held when the interval reaches within 0.01 of it.
                maf_edge += (lo <= minor <= hi) or (minor == 0 and lo < 0.01) or (minor == 0.5 and hi > 0.49)
            break

truth_breaks = set()
for c, first, last, _, _ in events:
    truth_breaks.add((c, first))
    truth_breaks.add((c, last + 1))
breaks = []
for sc, s, e, *_ in segs:
    breaks.append((sc, global_index(sc, s, targets_per_contig)))
    breaks.append((sc, global_index(sc, e, targets_per_contig) + 1))
near = sum(1 for c, b in breaks if any(tc == c and abs(tb - b) <= 2 for tc, tb in truth_breaks))
precision = near / len(breaks) if breaks else 0
print(f"{kind}: segments {len(segs)}, planted events scored {eligible}, found {found} "
      f"(recall {found / max(eligible, 1):.3f}), breakpoint precision {precision:.3f}", end="")
if kind == "ours":
    print(f", ratio within 0.1: {ratio_ok}/{found}, MAF interval holds truth: {maf_ok}/{found} "
          f"({maf_edge}/{found} counting 0 and 0.5 at the open range's edge)")
else:
    print()
