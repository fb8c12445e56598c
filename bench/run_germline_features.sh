#!/usr/bin/env bash
# The germline model's 76 features on the callers' VCFs of the hard
# simulated set (bench/make_hard_sim.sh, made once under BENCH_DIR, default
# ${TMPDIR:-/tmp}/kestrova-haplotyper-bench, and reused): Germalyx and the
# Haplotyper call it, then the feature test of algo_tests takes those two
# VCFs (GERMLINE_FEATURE_VCFS) in place of its small fixture: windows of
# 1 kb, 100 kb and whole contigs must agree, and every value must equal the
# independent Python computation (tests/data/algo/model/germline/
# germline_features.py).
# Run by hand after a build: bench/run_germline_features.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-haplotyper-bench}
K=$BUILD_DIR/kestrova
T=$BUILD_DIR/tests/algo_tests
for f in "$K" "$T"; do [[ -x $f ]] || { echo "run_germline_features: build $f first (scripts/build)" >&2; exit 1; }; done
bench/make_hard_sim.sh "$BENCH_DIR"
out=$(mktemp -d "${TMPDIR:-/tmp}/run_germline_features.XXXXXX")
trap 'rm -rf "$out"' EXIT
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$K" -t "$THREADS" -r "$BENCH_DIR/ref.fa" -i "$BENCH_DIR/sim.bam" \
  --algo Germalyx "$out/germalyx.vcf.gz" --algo Haplotyper "$out/haplotyper.vcf.gz" 2>/dev/null
for v in germalyx haplotyper; do echo "$v: $(bcftools view -H "$out/$v.vcf.gz" | wc -l) records"; done
GERMLINE_FEATURE_VCFS="$out/germalyx.vcf.gz,$out/haplotyper.vcf.gz" \
  "$T" --gtest_filter=DNAModelDataTest.FeaturesAgreeWithAnIndependentComputation
