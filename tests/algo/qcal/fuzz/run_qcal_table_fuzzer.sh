#!/usr/bin/env bash
# Builds the libFuzzer target over recalibration table files with clang
# (AddressSanitizer + UBSan) and runs it for a bounded time on a seed corpus of
# tables QualCal writes. Needs clang and libclang-rt-14-dev (installed by
# scripts/setup); run by hand, not by the tests (QCalTableFuzzTest runs the same
# body on a fixed set of mutations). The reader's reports go to stderr, which
# the run closes (-close_fd_mask=2).
#   tests/algo/qcal/fuzz/run_qcal_table_fuzzer.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../.."
SECONDS_TO_RUN=${1:-60}
out=${FUZZ_DIR:-build-fuzz}
mkdir -p "$out/qcal_table_corpus"
# Seeds: the tables QualCal writes for the read-group fixture of the tests
# (every event and covariate of one read group) and for a BAM without read
# groups (no rows), made with the build's binary.
bam=tests/data/readdata/bam
[ -s "$out/qcal_table_corpus/short.table" ] ||
  build/kestrova -r "$bam/ref.fa" -i "$bam/short.bam" --algo QualCal "$out/qcal_table_corpus/short.table" >/dev/null 2>&1
fix=build/tests/fixtures/genotyper
[ -s "$out/qcal_table_corpus/empty.table" ] ||
  build/kestrova -r "$fix/ref.fa" -i "$fix/S1.bam" --algo QualCal "$out/qcal_table_corpus/empty.table" >/dev/null 2>&1
# The table's readers are compiled with the sanitizers and coverage; the layers
# below them come from the build's own libraries (cmake --build build first).
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize=alignment -fno-sanitize-recover=undefined \
  -Isrc -Itests tests/algo/qcal/fuzz/QCalTableFuzzer.cpp src/algo/qcal/ReadQualCal.cpp src/algo/qcal/QCalTableReader.cpp \
  src/algo/qcal/QCalArguments.cpp src/algo/qcal/QCalDataUnit.cpp src/algo/qcal/QualCovariates.cpp \
  src/algo/qcal/QualQuantizer.cpp build/src/readdata/libreaddata.a build/src/base/libbase.a \
  -ldeflate -llmdb -lz -ldl -lpthread -o "$out/qcal_table_fuzzer"
"$out/qcal_table_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=262144 -rss_limit_mb=2048 -close_fd_mask=2 \
  -print_final_stats=1 -artifact_prefix="$out/qcal_" "$out/qcal_table_corpus"
