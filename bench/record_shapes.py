#!/usr/bin/python3
"""record_shapes.py: every algorithm that reads BAM or CRAM over the record
shapes fixture (tests/data/readdata/shapes), run by one binary or by two side
by side, as a table: per algorithm and set, whether its outputs are those of
plain.bam; per record the format forbids, whether the run refused it.

usage: bench/record_shapes.py FIXTURE_DIR KESTROVA [KESTROVA ...]
  FIXTURE_DIR   BUILD/tests/fixtures/shapes (made by the build)

Cells: "same" (every output equals plain's as read: VCF records, tables
without their "#" lines, and read records by name and flag, each CIGAR read
in one spelling, "=" bases as the reference's and IUPAC codes as N); iupac
is compared with iupac_n, the same reads with N for each IUPAC code; "+N kept" (plain's, and
the N records the set adds, written as they came); "differs K/L" (K of
plain's L lines are not in this set's output); "exit S: ..." (the run failed,
with its first error). baseless.bam is read without long_bases, its one
read with bases that plain.bam lacks. For bad_*: "refused" when the run
failed naming the file and the read or contig and left no output, else what
it did. The records of baseless and counted rightly show in the counts of
the metrics and in the writers' outputs ("differs" or "+N kept" is expected
there: the tests hold the numbers).
"""
import os
import subprocess
import sys
import tempfile

import pysam

FIX = sys.argv[1]
BINARIES = sys.argv[2:]
SETS = ["respelled", "baseless", "counted", "iupac", "noref"]
# The spelling each set is compared with: plain.bam unless named here.
PLAIN_OF = {"iupac": "iupac_n"}


def f(name):
    return os.path.join(FIX, name)


TN = ["--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"]
# Name, segments (OUT stands for the output stem), and the outputs with how
# each is read: vcf, text (without "#" lines), gz (bgzipped text) or bam.
ALGOS = [
    ("Genotyper", [["Genotyper", "OUT.vcf.gz"]], [("OUT.vcf.gz", "vcf")]),
    ("Haplotyper", [["Haplotyper", "OUT.vcf.gz"]], [("OUT.vcf.gz", "vcf")]),
    ("Germalyx", [["Germalyx", "OUT.vcf.gz"]], [("OUT.vcf.gz", "vcf")]),
    ("TNsnv", [["TNsnv"] + TN + ["OUT.vcf.gz"]], [("OUT.vcf.gz", "vcf")]),
    ("TNhaplotyper", [["TNhaplotyper"] + TN + ["OUT.vcf.gz"]], [("OUT.vcf.gz", "vcf")]),
    ("TNhaplotyper2", [["TNhaplotyper2"] + TN + ["OUT.vcf.gz"]], [("OUT.vcf.gz", "vcf")]),
    ("Somalyx", [["Somalyx"] + TN + ["OUT.vcf.gz"]], [("OUT.vcf.gz", "vcf")]),
    ("TNsv", [["TNsv"] + TN + ["OUT"]], [("OUT.data.vcf.gz", "gz"), ("OUT.mat.vcf.gz", "gz")]),
    ("ReadWriter", [["ReadWriter", "OUT.bam"]], [("OUT.bam", "bam")]),
    ("LocusCollector+Dedup", None, None),
    ("QualCal", [["QualCal", "-k", f("known.vcf.gz"), "OUT.table"]], [("OUT.table", "text")]),
    ("Realigner", [["Realigner", "-k", f("known.vcf.gz"), "OUT.bam"]], [("OUT.bam", "bam")]),
    ("RNASplitReadsAtJunction", [["RNASplitReadsAtJunction", "OUT.bam"]], [("OUT.bam", "bam")]),
    ("AlignmentStat", [["AlignmentStat", "OUT.txt"]], [("OUT.txt", "text")]),
    ("MeanQualityByCycle", [["MeanQualityByCycle", "OUT.txt"]], [("OUT.txt", "text")]),
    ("QualDistribution", [["QualDistribution", "OUT.txt"]], [("OUT.txt", "text")]),
    ("GCBias", [["GCBias", "--summary", "OUT.summary", "OUT.txt"]], [("OUT.txt", "text")]),
    ("InsertSizeMetricAlgo", [["InsertSizeMetricAlgo", "OUT.txt"]], [("OUT.txt", "text")]),
    ("HsMetricAlgo", [["HsMetricAlgo", "--targets_list", f("targets.interval_list"), "--baits_list",
                       f("targets.interval_list"), "OUT.txt"]], [("OUT.txt", "text")]),
    ("BaseDistributionByCycle", [["BaseDistributionByCycle", "OUT.txt"]], [("OUT.txt", "text")]),
    ("QualityYield", [["QualityYield", "OUT.txt"]], [("OUT.txt", "text")]),
    ("CoverageMetrics", [["CoverageMetrics", "OUT"]], [("OUT", "text")]),
    ("WgsMetricsAlgo", [["WgsMetricsAlgo", "OUT.txt"]], [("OUT.txt", "text")]),
    ("SequenceArtifactMetricsAlgo", [["SequenceArtifactMetricsAlgo", "OUT"]],
     [("OUT.pre_adapter_summary_metrics", "text"), ("OUT.bait_bias_summary_metrics", "text")]),
    ("CNV", [["CNV", "--target", f("targets.bed"), "--create_coverage", "OUT.cov"]], [("OUT.cov", "text")]),
]


def run(binary, bam, segments, out):
    args = [binary, "-t", "2", "-r", f("ref.fa"), "-i", bam]
    for seg in segments:
        args += ["--algo"] + [a.replace("OUT", out) for a in seg]
    p = subprocess.run(args, capture_output=True, text=True)
    return p.returncode, p.stderr


def reading(rec):
    """The alignment a record states, whatever its spelling: aligned blocks and
    indels by reference position; a deletion at either end states nothing."""
    ops = [(o, n) for o, n in (rec.cigartuples or []) if n > 0 and o != 6]
    matches = [i for i, (o, n) in enumerate(ops) if o in (0, 7, 8)]
    out, ref, q = [], rec.reference_start, 0
    for i, (o, n) in enumerate(ops):
        edge = not matches or i < matches[0] or i > matches[-1]
        if o in (0, 7, 8):
            if out and out[-1][0] == "M" and out[-1][1] + out[-1][3] == ref:
                out[-1][3] += n
            else:
                out.append(["M", ref, q, n])
        elif o == 1:
            if out and out[-1][0] == "I" and out[-1][1] == ref:
                out[-1][2] += n
            else:
                out.append(["I", ref, n])
        elif o == 2 and not edge:
            if out and out[-1][0] == "D" and out[-1][1] + out[-1][2] == ref:
                out[-1][2] += n
            else:
                out.append(["D", ref, n])
        if o in (0, 1, 4, 7, 8):
            q += n
        if o in (0, 2, 3, 7, 8):
            ref += n
    return repr(out)


def bases(rec, fasta):
    """The bases as read: "=" as the reference's, an IUPAC code as N."""
    s = rec.query_sequence
    if s:
        s = s.translate(IUPAC_AS_N)
    if not s or "=" not in s:
        return s
    s = list(s)
    for q, r in rec.get_aligned_pairs():
        if q is not None and r is not None and s[q] == "=":
            s[q] = fasta.fetch(rec.reference_name, r, r + 1).upper()
    return "".join(s)


IUPAC_AS_N = str.maketrans("RYMKSWBDHV", "NNNNNNNNNN")


def read_output(path, kind, fasta):
    if not os.path.exists(path):
        return []
    if kind == "vcf":
        return subprocess.run(["bcftools", "view", "-H", path], capture_output=True, text=True).stdout.splitlines()
    if kind == "gz":
        text = subprocess.run(["zcat", path], capture_output=True, text=True).stdout
        return [l for l in text.splitlines() if not l.startswith("#")]
    if kind == "text":
        return [l for l in open(path) if not l.startswith("#")]
    lines = []
    with pysam.AlignmentFile(path, check_sq=False) as b:
        for rec in b:
            lines.append(f"{rec.query_name}\t{rec.flag}\t{rec.reference_name}\t{reading(rec)}\t"
                         f"{bases(rec, fasta)}\t{rec.qual}\t{rec.mapping_quality}")
    return sorted(lines)


def compare(mine, plain):
    if mine == plain:
        return "same"
    a, b = set(mine), set(plain)
    if b <= a:
        return f"+{len(a - b)} kept"
    return f"differs {len(b - a)}/{len(b)}"


def first_error(err):
    for line in err.splitlines():
        if "Error" in line or "rror:" in line or "Segmentation" in line or "Abort" in line:
            return line.strip()[:80]
    lines = err.strip().splitlines()
    return lines[-1][:80] if lines else ""


def outputs_of(binary, name, segments, outputs, bam, out, fasta):
    if segments is None:  # LocusCollector, then Dedup with its score file
        st, err = run(binary, bam, [["LocusCollector", "--fun", "score_info", "OUT.score.gz"]], out)
        if st == 0:
            st, err = run(binary, bam, [["Dedup", "--score_info", "OUT.score.gz", "--metrics", "OUT.metrics",
                                         "OUT.bam"]], out)
        outputs = [("OUT.bam", "bam"), ("OUT.metrics", "text")]
    else:
        st, err = run(binary, bam, segments, out)
    got = None if st else sum((read_output(p.replace("OUT", out), k, fasta) for p, k in outputs), [])
    return st, err, got


def set_input(s, work):
    """The set's BAM; for baseless, without long_bases, the one read with
    bases that plain.bam lacks (its 70,015 bases rightly count)."""
    if s != "baseless":
        return f(s + ".bam")
    path = os.path.join(work, "baseless_without_long_bases.bam")
    if not os.path.exists(path):
        with pysam.AlignmentFile(f("baseless.bam")) as i, pysam.AlignmentFile(path, "wb", template=i) as o:
            for rec in i:
                if rec.query_name != "long_bases":
                    o.write(rec)
        pysam.index(path)
    return path


def table_for(binary, work):
    fasta = pysam.FastaFile(f("ref.fa"))
    cells = {}
    for name, segments, outputs in ALGOS:
        stem = os.path.join(work, name.replace(" ", "_").replace("+", "_"))
        plains = {}
        for s in SETS:
            base = PLAIN_OF.get(s, "plain")
            if base not in plains:
                plains[base] = outputs_of(binary, name, segments, outputs, f(base + ".bam"), f"{stem}_{base}", fasta)
            _, perr, plain = plains[base]
            st, err, got = outputs_of(binary, name, segments, outputs, set_input(s, work), f"{stem}_{s}", fasta)
            if st:
                cells[(name, s)] = f"exit {st}: {first_error(err)}"
            elif plain is None:
                cells[(name, s)] = f"plain failed: {first_error(perr)}"
            else:
                cells[(name, s)] = compare(got, plain)
    for line in open(f("shapes.tsv")).read().splitlines()[1:]:
        label, file, kind, where, what = line.split("\t")
        if kind != "invalid":
            continue
        out = os.path.join(work, label)
        st, err = run(binary, f(file), [["ReadWriter", "OUT.bam"], ["Genotyper", "OUT.vcf.gz"]], out)
        left = [p for p in (out + ".bam", out + ".vcf.gz") if os.path.exists(p)]
        if st and file in err and what in err and not left:
            cells[(label, "")] = "refused"
        elif st:
            cells[(label, "")] = f"exit {st}{' (outputs left)' if left else ''}: {first_error(err)}"
        else:
            n = subprocess.run(["samtools", "view", "-c", out + ".bam"], capture_output=True, text=True).stdout
            cells[(label, "")] = f"exit 0, {n.strip()} reads written"
    return cells


def main():
    tables = []
    for binary in BINARIES:
        with tempfile.TemporaryDirectory() as work:
            tables.append(table_for(binary, work))
    print("| algorithm | set | " + " | ".join(BINARIES) + " |")
    print("|---" * (2 + len(BINARIES)) + "|")
    for k in tables[0]:
        print(f"| {k[0]} | {k[1]} | " + " | ".join(t.get(k, "") for t in tables) + " |")


if __name__ == "__main__":
    main()
