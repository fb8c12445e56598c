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

The minor-allele draws live in the open range (0, 0.5), so no interval holds
a planted 0 (loss or copy-neutral LOH at purity 1) or 0.5 itself. Such a
truth is counted as held, in a second figure printed beside the strict one,
when the interval's near end lies within EDGE (0.001, the tolerance to
which the allele-fraction fit resolves a fraction) of it. Each interval that
misses an inside truth is printed with the interval of the exact posterior
of a plain two-phase binomial model (flat prior on (0, 0.5), no bias, no
outliers) from the counts of the segment's sites (OUTDIR/sites.het): when
that interval misses the truth too, the miss is the sampled counts' own.
"""
import csv
import math
import os
import sys

EDGE = 0.001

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
                     int(d["Num_SNPs"]), float(d["MAF_Post_Mode"])))
    else:
        if d["tcnStart"] in ("NA", "") or d["tcnEnd"] in ("NA", ""):
            continue
        c = "chr" + d["chromosome"]
        s, e = index_of(float(d["tcnStart"]) - 100), index_of(float(d["tcnEnd"]) - 100)
        segs.append((c, s, e, None, None, None, None, None))

# Planted target indexes are global: contig k holds the k-th block.
def global_index(c, local, targets_per_contig):
    return (int(c[3:]) - 1) * targets_per_contig + local

targets_per_contig = int(sys.argv[4]) if len(sys.argv) > 4 else 50000
sites_every = int(sys.argv[5]) if len(sys.argv) > 5 else 10

# Tumor site counts by contig and local target index.
site_counts = {}
if kind == "ours" and os.path.exists(f"{outdir}/sites.het"):
    for line in open(f"{outdir}/sites.het"):
        if line.startswith("CONTIG"):
            continue
        c, pos, ref, alt = line.split()[:4]
        site_counts[(c, index_of(int(pos) - 1 - 100))] = (int(ref), int(alt))


def exact_interval(counts, alpha=0.05, grid=2000):
    """Narrowest (1 - alpha) interval of the two-phase binomial posterior on a grid over (0, 0.5)."""
    xs = [(i + 0.5) * 0.5 / grid for i in range(grid)]
    logs = []
    for f in xs:
        lf, lg = math.log(f), math.log(1 - f)
        total = 0.0
        for r, a in counts:
            t1, t2 = a * lf + r * lg, a * lg + r * lf
            m = max(t1, t2)
            total += m + math.log(math.exp(t1 - m) + math.exp(t2 - m))
        logs.append(total)
    top = max(logs)
    w = [math.exp(v - top) for v in logs]
    z = sum(w)
    order = sorted(range(grid), key=lambda i: -w[i])
    kept, mass = [], 0.0
    for i in order:
        kept.append(i)
        mass += w[i] / z
        if mass >= 1 - alpha:
            break
    step = 0.5 / grid
    return xs[min(kept)] - step / 2, xs[max(kept)] + step / 2


eligible = found = ratio_ok = maf_ok = maf_edge = 0
bound_misses, inside_misses = [], []
inside_found = exact_holds = 0
for c, first, last, ratio, minor in events:
    n_t = last - first + 1
    n_s = len([t for t in range(first, last + 1) if t % sites_every == 0])
    if n_t < 10 or n_s < 5:
        continue
    eligible += 1
    for sc, s, e, mode, lo, hi, nsnp, maf_mode in segs:
        if sc != c:
            continue
        gs, ge = global_index(c, s, targets_per_contig), global_index(c, e, targets_per_contig)
        if abs(gs - first) <= 2 and abs(ge - last) <= 2:
            found += 1
            if mode is not None:
                ratio_ok += abs(mode - ratio) <= 0.1
                held = lo <= minor <= hi
                maf_ok += held
                at_bound = minor == 0 or minor == 0.5
                maf_edge += held or (minor == 0 and lo <= EDGE) or (minor == 0.5 and hi >= 0.5 - EDGE)
                row = (c, first, last, ratio, minor, maf_mode, lo, hi, nsnp)
                if at_bound:
                    if not held:
                        bound_misses.append(row)
                    break
                counts = [v for (sc2, t), v in site_counts.items() if sc2 == c and s <= t <= e]
                ex = exact_interval(counts) if counts else None
                if ex:
                    inside_found += 1
                    exact_holds += ex[0] <= minor <= ex[1]
                if not held:
                    inside_misses.append(row + (ex,))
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
    print(f", ratio within 0.1: {ratio_ok}/{found}, MAF interval holds truth: {maf_ok}/{found} strictly, "
          f"{maf_edge}/{found} counting a planted 0 or 0.5 as held when the interval's end is within {EDGE} of it")
    if bound_misses:
        print(f"  MAF misses at a bound (0 or 0.5): {len(bound_misses)}, near ends from "
              f"{min(min(r[6], 0.5 - r[7]) for r in bound_misses):.6f} to "
              f"{max(min(r[6], 0.5 - r[7]) for r in bound_misses):.6f} off the bound")
    if site_counts:
        print(f"  exact posterior from the same counts holds an inside truth for {exact_holds}/{inside_found}")
    for c, first, last, ratio, minor, mode, lo, hi, nsnp, ex in inside_misses:
        exs = f"[{ex[0]:.4f}, {ex[1]:.4f}] {'misses it too' if not ex[0] <= minor <= ex[1] else 'holds it'}" if ex else "n/a"
        print(f"  MAF miss {c}:{first}-{last} log2 {ratio:+.3f} planted {minor:.4f} mode {mode:.4f} "
              f"[{lo:.4f}, {hi:.4f}] sites {nsnp}; exact {exs}")
else:
    print()
