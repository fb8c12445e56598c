#!/usr/bin/env bash
# Builds the libFuzzer target over .crai loading and queries with clang
# (AddressSanitizer + UBSan) and runs it for a bounded time on a seed corpus of
# .crai files, gzip-compressed and plain. Needs clang and libclang-rt-14-dev
# (Debian); run by hand, not by the tests (CramIndexFuzzTest runs the same body
# on a fixed set of mutations).
#   tests/readdata/cram/fuzz/run_cram_index_fuzzer.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../.."
SECONDS_TO_RUN=${1:-60}
out=${FUZZ_DIR:-build-fuzz}
specs=../shared/testdata/hts-specs/test/cram/3.0/passed
mkdir -p "$out/crai_corpus"
for f in tests/data/readdata/cram/*.crai "$specs"/*.crai ../shared/testdata/htslib/test/*.crai; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  cp "$f" "$out/crai_corpus/$name"
  gzip -dc "$f" > "$out/crai_corpus/$name.txt" 2>/dev/null || true
done
. tests/readdata/cram/fuzz/build_fuzz_objects.sh
clang++ "${fuzz_flags[@]}" -fsanitize=fuzzer tests/readdata/cram/fuzz/CramIndexFuzzer.cpp "${FUZZ_OBJECTS[@]}" "${FUZZ_LIBS[@]}" \
  -o "$out/cram_index_fuzzer"
"$out/cram_index_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/crai_corpus"
