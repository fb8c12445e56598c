#!/usr/bin/env bash
# Builds the libFuzzer target over the descriptions of a split run's parts with
# clang (AddressSanitizer + UBSan) and runs it for a bounded time on a seed
# corpus of descriptions the build's binary writes into gVCF parts. Needs
# clang and libclang-rt-14-dev and a build (cmake --build build first); run by
# hand, not by the tests.
#   tests/algo/fuzz/run_run_part_fuzzer.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../.."
SECONDS_TO_RUN=${1:-60}
out=${FUZZ_DIR:-build-fuzz}
corpus="$out/run_part_corpus"
mkdir -p "$corpus"
if [ -z "$(ls -A "$corpus")" ]; then
  fixture=build/tests/fixtures/genotyper
  i=0
  for shard in g1:1-3000 g1:3001-6000,g2 g2:1-10,NO_COOR; do
    build/kestrova -r $fixture/ref.fa -i $fixture/S1.bam --shard $shard --interval_padding 0 --algo Haplotyper \
      --emit_mode gvcf "$out/part$i.g.vcf.gz" >/dev/null 2>&1
    i=$((i + 1))
  done
  for f in "$out"/part*.g.vcf.gz; do zcat "$f" | sed -n 's/^##KestrovaPart=//p'; done >"$corpus/three_parts"
  head -n 1 "$corpus/three_parts" >"$corpus/one_part"
  rm -f "$out"/part*.g.vcf.gz*
fi
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize=alignment -fno-sanitize-recover=undefined \
  -Isrc tests/algo/fuzz/RunPartFuzzer.cpp src/algo/RunPart.cpp src/algo/PartCheck.cpp -o "$out/run_part_fuzzer"
"$out/run_part_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=16384 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/run_part_" "$corpus"
