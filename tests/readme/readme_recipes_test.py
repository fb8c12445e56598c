#!/usr/bin/python3
"""Runs every command of README.md on small fixtures, so that the README
cannot drift from the program.

The commands are read from the README's indented blocks: a line starting
with "kestrova" or "bench/" (continued by a trailing backslash), with the
comment lines just above it. An indented block that is a JSON object is a
file the commands read, named by the last `name.json` of the paragraph before
it. Each section (the nearest heading) runs in its own folder, its commands
in README order, so a recipe's later steps read what its earlier steps wrote.
FIXTURES below says which fixture file stands for each input name of a
section; every other file name is written by the recipe itself. "-t N" runs
with two threads.

A command passes when it exits with status 0 and writes every file its comment
names (the file names there that are not inputs; "(+ .tbi)" adds the index of
the name before it): not empty, VCFs read by bcftools with nothing on standard
error (the VCF parts of a --shard run, which hold lines for their merge, by
tabix), BAMs passing samtools quickcheck, HDF5 files listed by h5ls.

  readme_recipes_test.py README KESTROVA FIXTURES_DIR TEST_DATA_DIR
"""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

README, KESTROVA, BUILT, DATA = (os.path.abspath(a) for a in sys.argv[1:5])
ROOT = os.path.dirname(README)
THREADS = "2"


def fixture(*parts):
    return os.path.join(BUILT, *parts)


# Input name -> the file that stands for it, by section. An entry named after
# an algorithm overrides the section's names in the commands that run it.
# "@name" files are made by prepare() below from the fixtures.
FIXTURES = {
    "A germline pipeline": {
        "s1.bam": fixture("calls", "S1.bam"), "s2.bam": fixture("calls", "S2.bam"),
        "ref.fa": fixture("calls", "ref.fa"), "dbsnp.vcf.gz": fixture("calls", "dbsnp.vcf.gz"),
        "s2.g.vcf.gz": "@s2.g.vcf.gz",
        **{algo: {"ref.fa": fixture("varcal", "ref.fa"), "cohort.vcf.gz": fixture("varcal", "calls.vcf.gz"),
                  "truth.vcf.gz": fixture("varcal", "truth.vcf.gz")} for algo in ("VarCal", "ApplyVarCal")},
    },
    # The germline pipeline's sets and the structural-variant pair, the two
    # shards meeting in the first contig.
    "Splitting a run over machines": {
        "s1.bam": fixture("calls", "S1.bam"), "ref.fa": fixture("calls", "ref.fa"),
        "dbsnp.vcf.gz": fixture("calls", "dbsnp.vcf.gz"), "s2.g.vcf.gz": "@s2.g.vcf.gz",
        "chr1:1-120000000": "c1:1-1200", "chr1:120000001-,chr2,NO_COOR": "c1:1201-,c2,NO_COOR",
        "Somalyx": {"ref.fa": fixture("sv", "ref.fa"), "tumor.bam": fixture("sv", "tumor.bam"),
                    "normal.bam": fixture("sv", "normal.bam"),
                    "chr1:1-120000000": "chrA:1-120000", "chr1:120000001-,chr2,NO_COOR": "chrA:120001-,chrB,NO_COOR"},
    },
    "Tumor-normal small variants": {
        "ref.fa": fixture("somatic", "ref.fa"), "tumor.bam": "@tumor.bam", "normal.bam": "@normal.bam",
        **{f"{n}.vcf.gz": fixture("somatic", f"{n}.vcf.gz") for n in ("dbsnp", "cosmic", "pon")},
        "germline_af.vcf.gz": fixture("somatic", "af.vcf.gz"),
    },
    "Structural variants": {
        "ref.fa": fixture("sv", "ref.fa"), "tumor.bam": fixture("sv", "tumor.bam"),
        "normal.bam": fixture("sv", "normal.bam"), "sample.bam": fixture("sv", "tumor.bam"),
    },
    "Copy number": {
        "ref.fa": fixture("cnv_normals", "ref.fa"), "targets.bed": fixture("cnv_normals", "targets.bed"),
        **{f"n{i}.bam": fixture("cnv_normals", f"s0{i}.bam") for i in (1, 2, 3)},
        "tumor.bam": fixture("cnv_normals", "s06.bam"),  # the sample with a planted gain
        "TNcnv": {
            "ref.fa": fixture("tncnv_pair", "ref.fa"), "targets.bed": fixture("tncnv_pair", "targets.bed"),
            "tumor.bam": "@pair_T.bam", "normal.bam": "@pair_N.bam",
            "tumor.cnv": fixture("tncnv_pair", "seg.tsv"), "tumor.cnv.tn.tsv": fixture("tncnv_pair", "tn.tsv"),
            "TUMOR": "T", "NORMAL": "N",
        },
    },
    "Coverage, artifact and contamination metrics": {
        "ref.fa": fixture("somatic", "ref.fa"), "sample.bam": fixture("somatic", "normal.bam"),
        "dbsnp.vcf.gz": fixture("somatic", "dbsnp.vcf.gz"), "population.vcf.gz": "@population.vcf.gz",
        # The normal's own germline genotypes, all phased.
        "sample.calls.vcf.gz": fixture("somatic", "germline.vcf.gz"),
    },
    "Realignment and RNA splitting": {
        "ref.fa": fixture("realign", "ref.fa"), "sample.bam": fixture("realign", "input.bam"),
        "known_indels.vcf.gz": fixture("realign", "known.vcf.gz"),
        "RNASplitReadsAtJunction": {"ref.fa": fixture("rna_spliced", "ref.fa"),
                                    "rna.bam": fixture("rna_spliced", "rna.bam")},
    },
    # The model learns from Somalyx's own calls on the whole planted set (the
    # recipe makes them). Every indel it calls there is planted, so the truth
    # is the 40 % band alone: each class then has calls of both kinds.
    "Tumor-normal calls: a random forest": {
        "ref.fa": fixture("somatic", "ref.fa"), "tumor.bam": fixture("somatic", "tumor.bam"),
        "normal.bam": fixture("somatic", "normal.bam"), "truth.vcf.gz": "@somatic_band40.vcf.gz",
    },
    "Germline calls: boosted trees": {
        "ref.fa": fixture("cohort", "ref.fa"), "sample.bam": fixture("cohort", "S1.bam"),
        "truth.vcf.gz": "@truth_S1.vcf.gz",
    },
    # The Haplotyper's calls of the first sample, its known sites standing for
    # both dbSNP and the comparison set.
    "Evaluating a call set": {
        "ref.fa": fixture("calls", "ref.fa"), "calls.vcf.gz": "@s1.calls.vcf.gz",
        "truth.vcf.gz": fixture("calls", "dbsnp.vcf.gz"), "dbsnp.vcf.gz": fixture("calls", "dbsnp.vcf.gz"),
    },
    "Python scripts": {
        "ref.fa": fixture("calls", "ref.fa"), "sample.bam": fixture("calls", "S1.bam"),
        "count_reads.py": os.path.join(DATA, "algo", "python", "count_reads.py"),
    },
}


def run(args, cwd=None):
    result = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed ({result.returncode}):\n{result.stderr[-3000:]}")
    return result


def prepare(dest):
    """The "@" fixtures: slices, splits and reformats of the built ones."""
    def at(name):
        return os.path.join(dest, name)

    def bgzip_index(text, name):
        with open(at(name[:-3]), "w") as f:
            f.write(text)
        run(["bgzip", "-f", at(name[:-3])])
        run(["tabix", "-f", "-p", "vcf", at(name)])

    # The tumor-normal callers on the first 12 kb of the planted set, which
    # holds four somatic variants, so that the assembling callers take seconds.
    for sample in ("tumor", "normal"):
        run(["samtools", "view", "-b", "-o", at(f"{sample}.bam"), fixture("somatic", f"{sample}.bam"), "h1:1-12000"])
        run(["samtools", "index", at(f"{sample}.bam")])
    # TNcnv's pair holds both samples (and a third) in one BAM.
    for sample in ("T", "N"):
        run(["samtools", "view", "-b", "-r", f"rg{sample}", "-o", at(f"pair_{sample}.bam"),
             fixture("tncnv_pair", "pair.bam")])
        run(["samtools", "index", at(f"pair_{sample}.bam")])
    # The planted set's germline resource in the population layout.
    lines = []
    for line in run(["bgzip", "-dc", fixture("somatic", "af.vcf.gz")]).stdout.splitlines():
        f = line.split("\t")
        if line.startswith("##INFO"):
            continue
        if not line.startswith("#"):
            if len(f[3]) != 1 or len(f[4]) != 1:
                continue
            f[7] = "CEU={%s=%s,%s}" % (f[4], f[7].split("=")[1], f[3])
        lines.append("\t".join(f))
    bgzip_index("\n".join(lines) + "\n", "population.vcf.gz")
    # The planted somatic variants of the 40 % band.
    band40 = run(["bcftools", "view", "-i", "INFO/BAND=40", fixture("somatic", "somatic.vcf.gz")]).stdout
    bgzip_index(band40, "somatic_band40.vcf.gz")
    # The first cohort sample's own truth.
    truth = run(["bcftools", "view", "-s", "S1", "-c", "1", fixture("cohort", "truth.vcf")]).stdout
    bgzip_index(truth, "truth_S1.vcf.gz")
    # The first sample's calls, to evaluate.
    run([KESTROVA, "-t", THREADS, "-r", fixture("calls", "ref.fa"), "-i", fixture("calls", "S1.bam"),
         "--algo", "Haplotyper", at("s1.calls.vcf.gz")])
    # The second sample's gVCF, made as the pipeline makes the first one's.
    run([KESTROVA, "-t", THREADS, "-r", fixture("calls", "ref.fa"), "-i", fixture("calls", "S2.bam"),
         "--algo", "Haplotyper", "-d", fixture("calls", "dbsnp.vcf.gz"), "--emit_mode", "gvcf",
         at("s2.g.vcf.gz")])


class Recipe:
    def __init__(self, section, words, comment):
        self.section, self.words, self.comment = section, words, comment

    def algos(self):
        return [self.words[i + 1] for i, w in enumerate(self.words[:-1]) if w == "--algo"]


def read_readme(path):
    """The README's commands as Recipes, and its JSON files as (section, name, text)."""
    recipes, files = [], []
    section, paragraph, fresh = None, "", True
    lines = open(path).read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("#"):
            section = line.lstrip("#").strip()
            i += 1
            continue
        if not line.startswith("    "):
            # The last paragraph stays until text after a blank line starts the next.
            if line.strip():
                paragraph = line if fresh else paragraph + " " + line
            fresh = not line.strip()
            i += 1
            continue
        block = []
        while i < len(lines) and lines[i].startswith("    "):
            block.append(lines[i][4:])
            i += 1
        if block[0].startswith("{"):
            names = re.findall(r"`([\w.-]+\.json)`", paragraph)
            files.append((section, names[-1], "\n".join(block)))
            continue
        comment = []
        j = 0
        while j < len(block):
            text = block[j]
            if text.startswith("#"):
                comment.append(text.lstrip("#").strip())
            elif text.startswith(("kestrova ", "bench/")):
                command = text
                while command.endswith("\\"):
                    j += 1
                    command = command[:-1] + " " + block[j].strip()
                recipes.append(Recipe(section, shlex.split(command), " ".join(comment)))
                comment = []
            else:
                comment = []
            j += 1
    return recipes, files


FILE_WORD = re.compile(r"(?<![\w.\-/])([A-Za-z0-9_][\w\-]*(?:\.[\w\-]+)+)(?:\s*\(\+ (\.[a-z]+)\))?")


def claimed_outputs(comment, inputs):
    """The file names of a comment that are not inputs, with the index files
    its "(+ .tbi)" marks add."""
    out = []
    for name, index in FILE_WORD.findall(comment):
        if name in inputs or not re.search(r"[A-Za-z]", name.rsplit(".", 1)[1]):
            continue
        out.append(name)
        if index:
            out.append(name + index)
    return out


# TNsv's evidence files hold evidence lines with fields of their own that no
# header line declares: tabix reads them, bcftools would warn on every line.
EVIDENCE = re.compile(r"\.(data|mat)\.vcf\.gz$")


def check_output(path, part=False):
    """None when `path` is a good output, else what is wrong with it. A VCF
    `part` of a --shard run holds lines for its merge that bcftools would
    take for records: tabix reads its index."""
    if not os.path.isfile(path) or os.path.getsize(path) == 0:
        return "missing or empty"
    if part and path.endswith(".vcf.gz"):
        r = subprocess.run(["tabix", "-l", path], capture_output=True, text=True)
        if r.returncode != 0:
            return "tabix -l: " + r.stderr.strip()
    elif EVIDENCE.search(path):
        r = subprocess.run(["tabix", "-l", path], capture_output=True, text=True)
        if r.returncode != 0 or not r.stdout:
            return "tabix -l: " + r.stderr.strip()
    elif path.endswith(".vcf.gz"):
        r = subprocess.run(["bcftools", "view", path], capture_output=True, text=True)
        if r.returncode != 0 or r.stderr:
            return "bcftools view: " + r.stderr.strip()
    elif path.endswith(".bam"):
        r = subprocess.run(["samtools", "quickcheck", "-v", path], capture_output=True, text=True)
        if r.returncode != 0:
            return "samtools quickcheck failed"
    elif path.endswith(".h5"):
        r = subprocess.run(["h5ls", path], capture_output=True, text=True)
        if r.returncode != 0:
            return "h5ls: " + r.stderr.strip()
    return None


def check_known_rows(folder, words):
    """VariantEvaluator with --known dbsnp: the calls at dbSNP sites count as known."""
    report = os.path.join(folder, words[-1])
    for line in open(report):
        f = line.split()
        if f[:5] == ["CompOverlap", "dbsnp", "eval", "none", "known"] and int(f[5]) > 0:
            return None
    return "no CompOverlap row of known calls at dbSNP sites"


def check_segment_means(folder, words):
    """CNV's segment file holds copy ratios, not their log2: about 1.0 where
    nothing changed, well above it at the planted gain."""
    if "--pon" not in words:
        return None
    lines = open(os.path.join(folder, words[-1])).read().splitlines()
    if lines[0].split("\t") != ["Sample", "Chromosome", "Start", "End", "Num_Probes", "Segment_Mean", "Segment_Call"]:
        return "segment file header: " + lines[0]
    rows = [line.split("\t") for line in lines[1:]]
    neutral = [float(r[5]) for r in rows if r[6] == "0"]
    gains = [float(r[5]) for r in rows if r[6] == "+"]
    if not neutral or not all(0.8 < m < 1.25 for m in neutral) or not gains or min(gains) < 1.3:
        return f"Segment_Mean neither about 1.0 where neutral nor above 1.3 at the gain: {rows}"
    return None


# Checks of what a recipe's outputs say, beyond their being there, by algorithm.
CHECKS = {"VariantEvaluator": check_known_rows, "CNV": check_segment_means}


class ReadmeRecipesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("samtools", "bcftools", "bgzip", "tabix", "h5ls"):
            if shutil.which(tool) is None:
                raise RuntimeError(f"{tool} is missing: run scripts/setup")
        cls.work = tempfile.mkdtemp(prefix="readme_recipes_")
        cls.prepared = os.path.join(cls.work, "prepared")
        os.makedirs(cls.prepared)
        prepare(cls.prepared)
        cls.recipes, cls.files = read_readme(README)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def mapping(self, recipe):
        names = {k: v for k, v in FIXTURES.get(recipe.section, {}).items() if isinstance(v, str)}
        for algo in recipe.algos():
            names.update(FIXTURES.get(recipe.section, {}).get(algo, {}))
        return {k: os.path.join(self.prepared, v[1:]) if v.startswith("@") else v for k, v in names.items()}

    def test_every_family_has_a_recipe_with_its_fixtures(self):
        algos = {a for r in self.recipes for a in r.algos()}
        for algo in ("TNsnv", "TNhaplotyper", "TNhaplotyper2", "Somalyx", "TNsv", "SVSolver", "CNV", "TNcnv",
                     "CoverageMetrics", "WgsMetricsAlgo", "SequenceArtifactMetricsAlgo",
                     "ContaminationAssessment", "Realigner", "RNASplitReadsAtJunction", "TNModelTrain",
                     "TNModelApply", "DNAModelTrain", "DNAModelApply", "Germalyx", "VariantEvaluator"):
            self.assertIn(algo, algos)
        for section in {r.section for r in self.recipes}:
            self.assertIn(section, FIXTURES)

    def test_every_command_runs_and_writes_what_its_comment_names(self):
        for recipe in self.recipes:
            with self.subTest(section=recipe.section, command=" ".join(recipe.words[:6])):
                names = self.mapping(recipe)
                folder = os.path.join(self.work, re.sub(r"\W+", "_", recipe.section))
                if not os.path.isdir(folder):
                    os.makedirs(folder)
                    for section, name, text in self.files:
                        if section == recipe.section:
                            with open(os.path.join(folder, name), "w") as f:
                                json.dump(substituted(json.loads(text), names), f)
                words = [names.get(w, w) for w in recipe.words]
                if words[0] == "kestrova":
                    words[0] = KESTROVA
                else:
                    words[0] = os.path.join(ROOT, words[0])
                words = [THREADS if i > 0 and words[i - 1] == "-t" else w for i, w in enumerate(words)]
                outputs = claimed_outputs(recipe.comment, names)
                self.assertTrue(outputs, "the comment above the command names no output")
                r = subprocess.run(words, cwd=folder, capture_output=True, text=True, timeout=600)
                self.assertEqual(r.returncode, 0, f"{' '.join(words)}\n{r.stderr[-3000:]}")
                for name in outputs:
                    self.assertIsNone(check_output(os.path.join(folder, name), "--shard" in recipe.words), name)
                for algo in recipe.algos():
                    if algo in CHECKS:
                        self.assertIsNone(CHECKS[algo](folder, recipe.words), algo)


def substituted(value, names):
    """A JSON value with every comma-separated piece of its texts that names
    an input replaced by the input's file."""
    if isinstance(value, dict):
        return {k: substituted(v, names) for k, v in value.items()}
    if isinstance(value, str):
        return ",".join(names.get(p, p) for p in value.split(","))
    return value


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
