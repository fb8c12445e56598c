#!/usr/bin/env python3
"""Recomputes the partition tables of a CoverageMetrics run from its per-locus
table and compares them cell by cell with the files the run wrote.

    coverage_tables_check.py STEM PARTITION THRESHOLDS [GENES.txt]

STEM is the per-locus table's path, PARTITION the partition's name (for
example sample_library), THRESHOLDS the comma-separated cov_thresh values.
Assumes the default depth bins (one per depth, 0 to 500). With a RefSeq
table, every gene with an exon on a contig gets that contig's statistics and
the contigs without one go to UNKNOWN. Prints the differences; exit 1 if any.
"""
import sys
from collections import OrderedDict

HIGH = 500


def binof(d):
    return min(max(d, 0), HIGH)


def histogram(depths):
    h = [0] * (HIGH + 1)
    for d in depths:
        h[binof(d)] += 1
    return h


def quartile(h, n, p):
    if n == 0:
        return "1"
    i = 1
    if n * p > 0:
        s = 0
        for k, c in enumerate(h):
            s += c
            if not s < n * p:
                break
        i = k + 1
    return ">%d" % HIGH if i >= len(h) else "%d" % i


def percent(h, n, t):
    if n == 0:
        return 1e-12
    return sum(h[binof(t):]) * 100.0 / n + 1e-12


def mean(total, n):
    return 0.0 if total == 0 else total / n + 1e-12


def suffix(h):
    out, s = [], 0
    for c in reversed(h):
        s += c
        out.append(s)
    return out[::-1]


def group_cells(depths, n_mean, thresholds):
    h, n, total = histogram(depths), len(depths), sum(depths)
    cells = ["%d" % total, "%.2f" % mean(total, n_mean)]
    cells += [quartile(h, n, p) for p in (0.25, 0.5, 0.75)]
    cells += ["%.1f" % percent(h, n, t) for t in thresholds]
    return cells


def read_locus_table(stem, partition):
    lines = open(stem).read().split("\n")
    header = lines[0].split("\t")
    labels, columns = [], []
    # The partition's group columns follow its average column's position
    # among the partitions: take every "<label>_Depth" whose partition
    # columns come in the partition's block.
    averages = [h[: -len("_Average_Depth")] for h in header if h.endswith("_Average_Depth")]
    depth_columns = [i for i, h in enumerate(header) if h.endswith("_Depth") and not h.endswith("_Average_Depth")
                     and h != "Total_Depth"]
    return header, averages, depth_columns, lines[1:]


def main():
    stem, partition, thresholds = sys.argv[1], sys.argv[2], [int(t) for t in sys.argv[3].split(",")]
    genes_path = sys.argv[4] if len(sys.argv) > 4 else None
    header, averages, depth_columns, rows = read_locus_table(stem, partition)
    # Groups of each partition in order: split the depth columns by the
    # partitions' group counts, known from the summary files.
    counts = []
    for p in averages:
        with open("%s.%s_summary" % (stem, p)) as f:
            counts.append(len(f.read().rstrip("\n").split("\n")) - 2)
    start = sum(counts[: averages.index(partition)])
    cols = depth_columns[start : start + counts[averages.index(partition)]]
    labels = [header[c][: -len("_Depth")] for c in cols]
    contigs = OrderedDict()
    for row in rows:
        if not row:
            continue
        f = row.split("\t")
        contig = f[0].rsplit(":", 1)[0]
        contigs.setdefault(contig, []).append((int(f[1]), [int(f[c]) for c in cols]))

    expected = {}
    allloci = [x for v in contigs.values() for x in v]
    n = len(allloci)
    per_group = [[x[1][g] for x in allloci] for g in range(len(labels))]
    t = "sample_id\ttotal\tmean\tgranular_Q1\tgranular_median\tgranular_Q3"
    t += "".join("\t%%_bases_above_%d" % x for x in thresholds) + "\n"
    for g, label in enumerate(labels):
        h = histogram(per_group[g])
        t += "%s\t%d\t%.2f\t%s\t%s\t%s" % (label, sum(per_group[g]), mean(sum(per_group[g]), n),
                                           quartile(h, n, 0.25), quartile(h, n, 0.5), quartile(h, n, 0.75))
        t += "".join("\t%.1f" % percent(h, n, x) for x in thresholds) + "\n"
    total = sum(x[0] for x in allloci)
    t += "Total\t%d\t%.2f\tN/A\tN/A\tN/A\n" % (total, total / n + 1e-12)
    expected["summary"] = t

    edges = list(range(HIGH + 1))
    t = "Source_of_reads" + "".join("\tfrom_%d_to_%d)" % (edges[j - 1], edges[j]) for j in range(1, len(edges)))
    t += "\tfrom_%d_to_inf\n" % edges[-1]
    for g, label in enumerate(labels):
        t += "sample_" + label + "".join("\t%d" % c for c in histogram(per_group[g])) + "\n"
    expected["statistics"] = t

    gte = "".join("\tgte_%d" % e for e in edges) + "\n"
    ranks = [[0] * (HIGH + 1) for _ in labels]
    for _, depths in allloci:
        for k, d in enumerate(sorted(depths, reverse=True)):
            ranks[k][binof(d)] += 1
    expected["cumulative_coverage_counts"] = gte + "".join(
        "NSamples_%d" % (k + 1) + "".join("\t%d" % s for s in suffix(r)) + "\n" for k, r in enumerate(ranks))
    t = gte
    for g, label in enumerate(labels):
        s = suffix(histogram(per_group[g]))
        t += label + "".join("\t%.2f" % (x / s[0]) for x in s) + "\n"
    expected["cumulative_coverage_proportions"] = t

    def group_header():
        out = ""
        for l in labels:
            out += "\t%s_total_cvg\t%s_mean_cvg\t%s_granular_Q1\t%s_granular_median\t%s_granular_Q3" % ((l,) * 5)
            out += "".join("\t%s_%%_above_%d" % (l, x) for x in thresholds)
        return out

    lengths = dict(l.split("\t")[:2] for l in open(sys.argv[5]).read().split("\n") if l) if len(sys.argv) > 5 else {}
    t = "Target\ttotal_coverage\taverage_coverage" + group_header() + "\n"
    interval_ranks = [[0] * (HIGH + 1) for _ in labels]
    for contig, loci in contigs.items():
        m = len(loci)
        tot = sum(x[0] for x in loci)
        t += "%s:1-%s\t%d\t%.2f" % (contig, lengths.get(contig, "?"), tot, tot / m + 1e-12)
        medians = []
        for g in range(len(labels)):
            depths = [x[1][g] for x in loci]
            t += "\t" + "\t".join(group_cells(depths, m, thresholds))
            h, s, k = histogram(depths), 0, 0
            if m * 0.5 > 0:
                for k, c in enumerate(h):
                    s += c
                    if not s < m * 0.5:
                        break
            medians.append(edges[k] if k < len(edges) else HIGH)
        for k, v in enumerate(sorted(medians, reverse=True)):
            interval_ranks[k][binof(v)] += 1
        t += "\n"
    expected["interval_summary"] = t
    expected["interval_statistics"] = "\t" + "".join("\tdepth>=%d" % e for e in edges) + "\n" + "".join(
        "At_least_%d_samples" % (k + 1) + "".join("\t%d" % s for s in suffix(r)) + "\n"
        for k, r in enumerate(interval_ranks))

    if genes_path:
        genes = OrderedDict([("UNKNOWN", set())])
        for line in open(genes_path):
            if line.startswith("#") or not line.strip():
                continue
            f = line.rstrip("\n").split("\t")
            if f[13] not in ("cmpl", "incmpl") or f[14] not in ("cmpl", "incmpl"):
                continue
            genes.setdefault(f[12], set()).add(f[2])
        with_gene = set(c for g, cs in genes.items() for c in cs)
        genes["UNKNOWN"] = set(c for c in contigs if c not in with_gene)
        t = "Gene\ttotal_coverage\taverage_coverage" + group_header() + "\n"
        for gene, cs in genes.items():
            loci = [x for c in contigs if c in cs for x in contigs[c]]
            m, tot = len(loci), sum(x[0] for x in loci)
            t += "%s\t%d\t%.2f" % (gene, tot, 0.0 if tot == 0 else tot / m + 1e-12)
            for g in range(len(labels)):
                depths = [x[1][g] for x in loci]
                t += "\t" + "\t".join(group_cells(depths, len(depths), thresholds))
            t += "\n"
        expected["gene_summary"] = t

    bad = 0
    for suffix_name, text in expected.items():
        path = "%s.%s_%s" % (stem, partition, suffix_name)
        got = open(path).read()
        if got == text:
            continue
        bad += 1
        g, e = got.split("\n"), text.split("\n")
        for i in range(max(len(g), len(e))):
            a, b = (g[i] if i < len(g) else None), (e[i] if i < len(e) else None)
            if a != b:
                ga, eb = (a or "").split("\t"), (b or "").split("\t")
                for j in range(max(len(ga), len(eb))):
                    x, y = (ga[j] if j < len(ga) else None), (eb[j] if j < len(eb) else None)
                    if x != y:
                        print("%s line %d cell %d: ours %r, recomputed %r" % (path, i + 1, j + 1, x, y))
                        break
                break
    print("ok" if bad == 0 else "%d files differ" % bad)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
