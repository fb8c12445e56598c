#!/usr/bin/env bash
# The full randomized aligner comparisons (CTest runs a seeded subset): 100000
# pairs of lengths 1-1000 against the plain statement of the rules and against
# parasail's scores, and 5000 haplotypes' events against bcftools norm.
# Run by hand after a build: bench/run_sw_compare.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
BIN=$BUILD_DIR/tests/assembler_tests
[[ -x $BIN ]] || { echo "run_sw_compare: build $BIN first (scripts/build)" >&2; exit 1; }
source bench/seconds.sh
KESTROVA_SW_PAIRS=${PAIRS:-100000} seconds "$BIN" \
  --gtest_filter='SmithWatermanTest.RandomPairsMatchPlainRules:SmithWatermanTest.BestScoresEqualParasail:HaplotypeCigarTest.EventsAgreeWithBcftoolsNorm'
echo " seconds"
