#!/usr/bin/env bash
# Builds the libFuzzer target over linear .idx loading and queries with clang
# (AddressSanitizer + UBSan) and runs it for a bounded time on a seed corpus of
# the test data's golden .idx files (and htsjdk's of ../shared/testdata when
# present). Needs clang and libclang-rt-14-dev; run by hand, not by the tests
# (LinearIndexFuzzTest runs the same body on a fixed set of mutations).
#   tests/readdata/index/fuzz/run_linear_index_fuzzer.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../.."
SECONDS_TO_RUN=${1:-60}
out=${FUZZ_DIR:-build-fuzz}
mkdir -p "$out/idx_corpus"
for f in tests/data/readdata/index/idx/*.idx $(find ../shared/testdata -name '*.idx' -size -64k 2>/dev/null); do
  cp "$f" "$out/idx_corpus/$(basename "$f")_$(cksum < "$f" | cut -d' ' -f1)"
done
# The base layer without its run-time library loaders (the target links
# OpenSSL itself) and the system report; clang takes the C library's x86.h
# (C's _Bool) in C++ only with _Bool spelled bool.
base=$(ls src/base/*/*.cpp | grep -v -e OpenSslLibrary -e LapackLibrary -e CodecLibraries -e SystemInfo)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize=alignment -fno-sanitize-recover=undefined -D_Bool=bool \
  -Isrc -Itests tests/readdata/index/fuzz/LinearIndexFuzzer.cpp src/readdata/index/*.cpp src/readdata/ref/Contig*.cpp \
  src/readdata/stream/*.cpp $base \
  -lz -lssl -lcrypto -ldeflate -lpthread -ldl -o "$out/linear_index_fuzzer"
"$out/linear_index_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/idx_" "$out/idx_corpus"
