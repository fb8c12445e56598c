#!/usr/bin/env bash
# Builds the libFuzzer target over gzip stream reading (members, trailers,
# padding) with clang (AddressSanitizer + UBSan) and runs it for a bounded time
# on a seed corpus of small gzip files made from the test data (and those of
# ../shared/testdata when present). Needs clang, libclang-rt-14-dev and gzip;
# run by hand, not by the tests (GzipStreamFuzzTest runs the same body on a
# fixed set of mutations).
#   tests/readdata/stream/fuzz/run_gzip_stream_fuzzer.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../.."
SECONDS_TO_RUN=${1:-60}
out=${FUZZ_DIR:-build-fuzz}
mkdir -p "$out/gzip_corpus"
# Plain gzip members of the test data's text, one and two members, and
# BGZF files (multi-member gzip) of up to 16 KiB.
head -c 6000 tests/data/readdata/bam/ref.fa | gzip -c > "$out/gzip_corpus/one.gz"
{ head -c 3000 tests/data/readdata/bam/ref.fa | gzip -c; head -c 100 tests/data/readdata/bam/ref.fa | gzip -c; } \
  > "$out/gzip_corpus/two.gz"
printf '' | gzip -c > "$out/gzip_corpus/empty.gz"
find tests/data ../shared/testdata -type f -name '*.gz' -size -16k -print0 2>/dev/null | while IFS= read -r -d '' f; do
  cp "$f" "$out/gzip_corpus/$(basename "$f")_$(cksum < "$f" | cut -d' ' -f1)"
done
# The base layer without its run-time library loaders (the target links
# OpenSSL itself) and the system report; clang takes the C library's x86.h
# (C's _Bool) in C++ only with _Bool spelled bool.
base=$(ls src/base/*/*.cpp | grep -v -e OpenSslLibrary -e LapackLibrary -e CodecLibraries -e SystemInfo)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize=alignment -fno-sanitize-recover=undefined -D_Bool=bool \
  -Isrc -Itests tests/readdata/stream/fuzz/GzipStreamFuzzer.cpp src/readdata/stream/*.cpp $base \
  -lz -lssl -lcrypto -ldeflate -lpthread -ldl -o "$out/gzip_stream_fuzzer"
"$out/gzip_stream_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=262144 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/gzip_" "$out/gzip_corpus"
