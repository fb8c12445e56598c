#!/bin/sh
# run_vcf_mutants.sh: the whole mutation run of MalformedVcfRunTest, by hand:
# 300 mutants per input (or the count given) instead of CTest's sample;
# KESTROVA_VCF_MUTANT_SEED=N in the environment draws other mutants.
# Usage: tests/data/algo/run_vcf_mutants.sh [build directory] [mutants per input]
set -e
build=${1:-build}
KESTROVA_VCF_MUTANTS=${2:-300} exec "$build/tests/algo_tests" --gtest_filter='MalformedVcfRunTest.*'
