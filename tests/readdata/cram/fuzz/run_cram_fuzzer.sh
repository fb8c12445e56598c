#!/usr/bin/env bash
# Builds the libFuzzer target over CRAM container, slice and record decoding with
# clang (AddressSanitizer + UBSan) and runs it for a bounded time on a seed corpus
# of the format's conformance files, decoding against their reference. Needs
# clang and libclang-rt-14-dev (installed by scripts/setup); run by hand, not by the tests
# (CramFuzzTest runs the same body on a fixed set of mutations).
#   tests/readdata/cram/fuzz/run_cram_fuzzer.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../.."
SECONDS_TO_RUN=${1:-60}
out=${FUZZ_DIR:-build-fuzz}
data=../shared/testdata/hts-specs/test/cram
mkdir -p "$out/cram_corpus"
cp "$data"/3.0/passed/0*.cram "$data"/3.0/passed/1*.cram "$out/cram_corpus/"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize=alignment -fno-sanitize-recover=undefined \
  -Isrc -Itests tests/readdata/cram/fuzz/CramFuzzer.cpp src/readdata/cram/*.cpp src/readdata/bam/BamRecord.cpp \
  src/readdata/bam/BAMHandle.cpp src/readdata/bam/BAMImpl.cpp src/readdata/bam/BAMImplFetchState.cpp \
  src/readdata/bam/BamIndex.cpp src/readdata/ref/*.cpp src/readdata/stream/*.cpp src/base/*.cpp src/base/http/*.cpp \
  -lz -lbz2 -llzma -lssl -lcrypto -ldeflate -lpthread -o "$out/cram_fuzzer"
CRAM_FUZZ_REF=$data/ce.fa "$out/cram_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=200000 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/cram_corpus"
