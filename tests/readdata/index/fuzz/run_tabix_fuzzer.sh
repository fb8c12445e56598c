#!/usr/bin/env bash
# Builds the libFuzzer target over .tbi loading (eager and lazy) and queries
# with clang (AddressSanitizer + UBSan) and runs it for a bounded time on a seed
# corpus of the uncompressed content of .tbi files that htslib's tabix and this
# program write. The target compresses each input into BGZF itself, so that
# mutations reach the index format rather than the block checks (the BGZF
# stream has a target of its own). Needs clang, libclang-rt-14-dev, tabix and
# bgzip; run by hand, not by the tests (TabixFuzzTest runs the same body on a
# fixed set of mutations).
#   tests/readdata/index/fuzz/run_tabix_fuzzer.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../.."
SECONDS_TO_RUN=${1:-60}
out=${FUZZ_DIR:-build-fuzz}
mkdir -p "$out/tbi_corpus" "$out/tbi_seed_data"
# tabix's own indexes of VCF, BED and GFF data of the test data.
ref=tests/data/readdata/bam/ref.fa
awk 'NR % 400 == 1 {print}' <(samtools view tests/data/readdata/bam/short.bam) |
  awk -v OFS='\t' '{print $3, $4, $4 + 100}' | sort -k1,1 -k2,2n > "$out/tbi_seed_data/s.bed"
bgzip -f "$out/tbi_seed_data/s.bed" && tabix -f -p bed "$out/tbi_seed_data/s.bed.gz"
{ printf '##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
  zcat "$out/tbi_seed_data/s.bed.gz" | awk -v OFS='\t' '{print $1, $2, ".", "A", "G", ".", ".", "."}'; } |
  bgzip > "$out/tbi_seed_data/s.vcf.gz" && tabix -f -p vcf "$out/tbi_seed_data/s.vcf.gz"
for f in "$out"/tbi_seed_data/*.tbi $(find ../shared/testdata -name '*.tbi' -size -64k 2>/dev/null); do
  gzip -dc "$f" > "$out/tbi_corpus/$(basename "$f")_$(cksum < "$f" | cut -d' ' -f1)"
done
# The base layer without its run-time library loaders (the target links
# OpenSSL itself) and the system report; clang takes the C library's x86.h
# (C's _Bool) in C++ only with _Bool spelled bool.
base=$(ls src/base/*/*.cpp | grep -v -e OpenSslLibrary -e LapackLibrary -e CodecLibraries -e SystemInfo)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize=alignment -fno-sanitize-recover=undefined -D_Bool=bool \
  -Isrc -Itests tests/readdata/index/fuzz/TabixFuzzer.cpp src/readdata/index/*.cpp src/readdata/ref/Contig*.cpp \
  src/readdata/stream/*.cpp $base \
  -lz -lssl -lcrypto -ldeflate -lpthread -ldl -o "$out/tabix_fuzzer"
"$out/tabix_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/tbi_" "$out/tbi_corpus"
