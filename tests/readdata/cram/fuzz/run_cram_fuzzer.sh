#!/usr/bin/env bash
# Builds the libFuzzer target over CRAM container, slice and record decoding with
# clang (AddressSanitizer + UBSan) and runs it for a bounded time on a seed corpus
# of the format's conformance files and of htsjdk's file of reads without bases,
# decoding against their references (joined into one). Needs
# clang and libclang-rt-14-dev (installed by scripts/setup); run by hand, not by the tests
# (CramFuzzTest runs the same body on a fixed set of mutations).
#   tests/readdata/cram/fuzz/run_cram_fuzzer.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../.."
SECONDS_TO_RUN=${1:-60}
out=${FUZZ_DIR:-build-fuzz}
data=../shared/testdata/hts-specs/test/cram
mkdir -p "$out/cram_corpus"
cp "$data"/3.0/passed/0*.cram "$data"/3.0/passed/1*.cram tests/data/readdata/cram/htsjdk.cram "$out/cram_corpus/"
cat "$data"/ce.fa tests/data/readdata/cram/htsjdk.fa > "$out/cram_fuzz_ref.fa"
samtools faidx "$out/cram_fuzz_ref.fa"
. tests/readdata/cram/fuzz/build_fuzz_objects.sh
clang++ "${fuzz_flags[@]}" -fsanitize=fuzzer tests/readdata/cram/fuzz/CramFuzzer.cpp "${FUZZ_OBJECTS[@]}" "${FUZZ_LIBS[@]}" \
  -o "$out/cram_fuzzer"
CRAM_FUZZ_REF=$out/cram_fuzz_ref.fa "$out/cram_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=200000 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/cram_corpus"
