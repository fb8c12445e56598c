#!/usr/bin/env bash
# Builds the libFuzzer target over .bai parsing and queries with clang
# (AddressSanitizer + UBSan) and runs it for a bounded time on a seed corpus of
# the test data's .bai files (and those of ../shared/testdata when present).
# Needs clang and libclang-rt-14-dev; run by hand, not by the tests
# (BamIndexFuzzTest runs the same body on a fixed set of mutations).
#   tests/readdata/bam/fuzz/run_bam_index_fuzzer.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../.."
SECONDS_TO_RUN=${1:-60}
out=${FUZZ_DIR:-build-fuzz}
mkdir -p "$out/bai_corpus"
for f in tests/data/readdata/bam/*.bai tests/data/driver/*.bai $(find ../shared/testdata -name '*.bai' -size -64k 2>/dev/null); do
  cp "$f" "$out/bai_corpus/$(basename "$f")_$(cksum < "$f" | cut -d' ' -f1)"
done
# The base layer without its run-time library loaders (the target links
# OpenSSL itself) and the system report; clang takes the C library's x86.h
# (C's _Bool) in C++ only with _Bool spelled bool.
base=$(ls src/base/*/*.cpp | grep -v -e OpenSslLibrary -e LapackLibrary -e CodecLibraries -e SystemInfo)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize=alignment -fno-sanitize-recover=undefined -D_Bool=bool \
  -Isrc -Itests tests/readdata/bam/fuzz/BamIndexFuzzer.cpp src/readdata/bam/BamIndex.cpp src/readdata/record/BamRecord.cpp \
  src/readdata/stream/*.cpp $base \
  -lz -lssl -lcrypto -ldeflate -lpthread -ldl -o "$out/bam_index_fuzzer"
"$out/bam_index_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/bai_" "$out/bai_corpus"
