#!/usr/bin/env bash
# Builds the libFuzzer target over the data lines that Somalyx's final merge
# copies from the small-variant and SV VCFs with clang (AddressSanitizer +
# UBSan) and runs it for a bounded time on a seed corpus of hand-written
# records. The merge and the VCF record checks are compiled with the
# sanitizers and coverage; the layers below them come from the build (cmake
# --build build first). Needs clang and libclang-rt-14-dev; run by hand, not
# by the tests (FinalMergeFuzzTest runs the same body on a fixed set of
# mutations).
#   tests/algo/onco/somalyx/merge/fuzz/run_final_merge_fuzzer.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../../../.."
SECONDS_TO_RUN=${1:-60}
out=${FUZZ_DIR:-build-fuzz}
corpus="$out/final_merge_corpus"
mkdir -p "$corpus"
printf 'chr1\t1200\t.\tA\tG\t50\tPASS\tDP=40\tGT:AD\t0/1:20,20\t0/0:30,0\n' >"$corpus/snv"
printf 'chr1\t60000\tsv1\tN\t<DEL>\t.\tPASS\tSVTYPE=DEL;END=61000;IMPRECISE;CIPOS=-20,20;CIEND=-30,30\tGT\t0/1\t0/0\n' \
  >"$corpus/del"
printf 'chr2\t49000\tbnd1\tC\tC[chr1:70000[\t33\tLowQual\tSVTYPE=BND\tGT\t0/1\t0/0\n' >"$corpus/bnd"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize=alignment -fno-sanitize-recover=undefined \
  -Isrc -Itests tests/algo/onco/somalyx/merge/fuzz/FinalMergeFuzzer.cpp src/algo/onco/somalyx/merge/FinalMerge.cpp \
  src/readdata/vcf/VcfRecordCheck.cpp src/readdata/vcf/VCFCacheEvent.cpp src/base/text/FieldParse.cpp \
  build/src/readdata/libreaddata.a build/src/base/libbase.a \
  -ldeflate -llmdb -lz -lbz2 -llzma -lssl -lcrypto -ldl -lpthread -o "$out/final_merge_fuzzer"
"$out/final_merge_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/final_merge_" "$corpus"
