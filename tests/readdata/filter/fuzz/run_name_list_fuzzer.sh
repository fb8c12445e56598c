#!/usr/bin/env bash
# Builds the libFuzzer target over read-name lists (the files of the read-name
# filter and of Dedup's --dup_read_name) with clang (AddressSanitizer +
# UBSan) and runs it for a bounded time on a seed corpus of the names of a
# test BAM. The name sets and the filter are compiled with the sanitizers and
# coverage; the layers below them come from the build (cmake --build build
# first). Needs clang and libclang-rt-14-dev; run by hand, not by the tests
# (NameListFuzzTest runs the same body on a fixed set of mutations).
#   tests/readdata/filter/fuzz/run_name_list_fuzzer.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../.."
SECONDS_TO_RUN=${1:-60}
out=${FUZZ_DIR:-build-fuzz}
corpus="$out/name_list_corpus"
mkdir -p "$corpus"
if [ -z "$(ls -A "$corpus")" ]; then
  samtools view tests/data/algo/dedup/sim.bam | cut -f1 | sort -u | split -l 40 - "$corpus/names."
  printf '# a comment\n  padded \t\n\nlast' >"$corpus/shapes"
fi
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize=alignment -fno-sanitize-recover=undefined \
  -Isrc -Itests tests/readdata/filter/fuzz/NameListFuzzer.cpp src/readdata/filter/StringSetBase.cpp \
  src/readdata/filter/StringHashSet.cpp src/readdata/filter/ReadNameFilter.cpp src/readdata/filter/StringMdbSet.cpp \
  src/base/text/FieldParse.cpp build/src/readdata/libreaddata.a build/src/base/libbase.a \
  -ldeflate -llmdb -lz -lbz2 -llzma -lssl -lcrypto -ldl -lpthread -o "$out/name_list_fuzzer"
"$out/name_list_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/name_list_" "$corpus"
