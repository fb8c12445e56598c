#!/usr/bin/python3
"""Runs the germline workflow (workflows/germline/Snakefile) under snakemake
as three shard jobs per step, and the same pipeline whole, on two samples,
and compares every output: Dedup's BAM records and flags and its header but
for the @PG lines, Dedup's metrics but for the command line, QualCal's table
byte for byte, each gVCF's records and the joint VCF's records.

  germline_workflow_test.py SNAKEFILE KESTROVA FIXTURE_DIR

FIXTURE_DIR is what tests/data/workflows/make_germline_fixture.py writes.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SNAKEFILE, KESTROVA, FIXTURE = (os.path.abspath(a) for a in sys.argv[1:4])
SAMPLES = ("s1", "s2")
SHARDS = 3


def fixture(name):
    return os.path.join(FIXTURE, name)


def run(args, cwd, env=None):
    r = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=1800)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({r.returncode}):\n{r.stdout[-2000:]}\n{r.stderr[-4000:]}")
    return r.stdout


def whole_run(folder):
    """The README's germline pipeline, one run per step, unsplit."""
    ref, known = fixture("ref.fa"), fixture("dbsnp.vcf.gz")
    t = ["-t", "2"]
    for s in SAMPLES:
        bam = fixture(f"{s}.bam")
        run([KESTROVA, *t, "-i", bam, "--algo", "LocusCollector", "--fun", "score_info", f"{s}.score.txt.gz"], folder)
        run([KESTROVA, *t, "-i", bam, "--algo", "Dedup", "--score_info", f"{s}.score.txt.gz",
             "--metrics", f"{s}.dedup_metrics.txt", f"{s}.dedup.bam"], folder)
        run([KESTROVA, *t, "-r", ref, "-i", f"{s}.dedup.bam", "--algo", "QualCal", "-k", known, f"{s}.qcal.table"],
            folder)
        run([KESTROVA, *t, "-r", ref, "-i", f"{s}.dedup.bam", "-q", f"{s}.qcal.table",
             "--algo", "Haplotyper", "-d", known, "--emit_mode", "gvcf", f"{s}.g.vcf.gz"], folder)
    gvcfs = [w for s in SAMPLES for w in ("-v", f"{s}.g.vcf.gz")]
    run([KESTROVA, *t, "-r", ref, "--algo", "DARAreded", "-d", known, *gvcfs, "cohort.vcf.gz"], folder)


def split_run(work, folder):
    config = os.path.join(work, "config.yaml")
    with open(config, "w") as f:
        f.write(f"kestrova: {KESTROVA}\nreference: {fixture('ref.fa')}\nknown_sites: {fixture('dbsnp.vcf.gz')}\n"
                f"samples:\n" + "".join(f"  {s}: {fixture(s + '.bam')}\n" for s in SAMPLES) +
                f"shards: {SHARDS}\nthreads: 1\n")
    # snakemake keeps its own state in the run's folder; nothing of it goes
    # in the user's home.
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache"))
    run(["snakemake", "-s", SNAKEFILE, "--configfile", config, "--directory", folder, "--cores", "3", "--quiet"],
        work, env)


def records(path):
    return run(["bcftools", "view", "-H", path], None)


def bam_header_but_pg(path):
    return "".join(line + "\n" for line in run(["samtools", "view", "-H", path], None).splitlines()
                   if not line.startswith("@PG"))


def metrics_but_command_line(path):
    with open(path) as f:
        return "".join(line for line in f if not line.startswith("#Kestrova"))


class GermlineWorkflowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("snakemake") is None:
            raise RuntimeError("snakemake is missing: run scripts/setup")
        cls.work = tempfile.mkdtemp(prefix="germline_workflow_")
        cls.whole = os.path.join(cls.work, "whole")
        cls.split = os.path.join(cls.work, "split")
        os.makedirs(cls.whole)
        whole_run(cls.whole)
        split_run(cls.work, cls.split)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def both(self, name):
        return os.path.join(self.whole, name), os.path.join(self.split, name)

    def test_each_step_was_split_in_shard_jobs(self):
        parts = os.listdir(os.path.join(self.split, "parts"))
        for s in SAMPLES:
            for kind in ("score.{}.txt.gz", "dedup.{}.bam", "dedup_metrics.{}.txt", "qcal.{}.table", "g.{}.vcf.gz"):
                for i in range(1, SHARDS + 1):
                    self.assertIn(f"{s}.{kind.format(i)}", parts)
        for i in range(1, SHARDS + 1):
            self.assertIn(f"cohort.{i}.vcf.gz", parts)

    def test_every_output_holds_the_whole_runs_records(self):
        for s in SAMPLES:
            with self.subTest(sample=s, output="dedup.bam"):
                whole, split = self.both(f"{s}.dedup.bam")
                got, want = run(["samtools", "view", split], None), run(["samtools", "view", whole], None)
                # Marked duplicates and reads placed on no contig are there to compare.
                fields = [line.split("\t") for line in want.splitlines()]
                self.assertTrue(any(int(f[1]) & 0x400 for f in fields))
                self.assertTrue(any(f[2] == "*" for f in fields))
                self.assertEqual(got, want)
                self.assertEqual(bam_header_but_pg(split), bam_header_but_pg(whole))
                self.assertEqual(run(["samtools", "quickcheck", "-v", split], None), "")
            with self.subTest(sample=s, output="dedup_metrics.txt"):
                whole, split = self.both(f"{s}.dedup_metrics.txt")
                self.assertEqual(metrics_but_command_line(split), metrics_but_command_line(whole))
            with self.subTest(sample=s, output="qcal.table"):
                whole, split = self.both(f"{s}.qcal.table")
                with open(split, "rb") as got, open(whole, "rb") as want:
                    self.assertEqual(got.read(), want.read())
            with self.subTest(sample=s, output="g.vcf.gz"):
                whole, split = self.both(f"{s}.g.vcf.gz")
                self.assertTrue(os.path.exists(split + ".tbi"))
                self.assertEqual(records(split), records(whole))
        with self.subTest(output="cohort.vcf.gz"):
            whole, split = self.both("cohort.vcf.gz")
            self.assertTrue(os.path.exists(split + ".tbi"))
            want = records(whole)
            self.assertGreater(len(want.splitlines()), 20)
            self.assertEqual(records(split), want)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
