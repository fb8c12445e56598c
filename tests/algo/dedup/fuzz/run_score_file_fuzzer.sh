#!/usr/bin/env bash
# Builds the libFuzzer target over score info records (the data lines of the
# file LocusCollector writes and Dedup reads) with clang (AddressSanitizer +
# UBSan) and runs it for a bounded time on a seed corpus of a score file the
# build's binary writes for the duplicate-marking fixture. The record table
# is compiled with the sanitizers and coverage; the layers below it come from
# the build (cmake --build build first). Needs clang and libclang-rt-14-dev;
# run by hand, not by the tests (ScoreFileFuzzTest runs the same body on a
# fixed set of mutations).
#   tests/algo/dedup/fuzz/run_score_file_fuzzer.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../.."
SECONDS_TO_RUN=${1:-60}
out=${FUZZ_DIR:-build-fuzz}
corpus="$out/score_corpus"
mkdir -p "$corpus"
if [ ! -s "$corpus/sim.lines" ]; then
  build/kestrova -i tests/data/algo/dedup/sim.bam --algo LocusCollector "$out/score.gz" >/dev/null 2>&1
  # Records in pieces of a few hundred lines: the table is rebuilt per window.
  zcat "$out/score.gz" | grep -v '^#' | split -l 300 - "$corpus/sim.lines."
  : >"$corpus/sim.lines"
  rm -f "$out/score.gz" "$out/score.gz.tbi"
fi
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize=alignment -fno-sanitize-recover=undefined \
  -Isrc -Itests tests/algo/dedup/fuzz/ScoreFileFuzzer.cpp src/algo/dedup/MateInfoByVcf.cpp \
  src/readdata/vcf/VCFCacheEvent.cpp build/src/algo/libalgo_framework.a build/src/readdata/libreaddata.a \
  build/src/base/libbase.a -ldeflate -llmdb -lz -ldl -lpthread -o "$out/score_fuzzer"
"$out/score_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/score_" "$corpus"
