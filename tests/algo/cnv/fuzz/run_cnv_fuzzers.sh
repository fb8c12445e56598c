#!/usr/bin/env bash
# Builds a libFuzzer target over the copy-number inputs with clang
# (AddressSanitizer + UBSan) and runs it for a bounded time: "text" takes the
# text readers (the first byte picks a coverage, tangent-normal, segment or
# tumor het pileup file), "panel" the panel-of-normals HDF5 file. Seeds: the
# mutation tests' texts and a panel the build's binary makes from the test
# fixture's normals. The copy-number readers are compiled with the sanitizers
# and coverage; the layers below them, and the HDF5 library (opened at run
# time, not instrumented), come from the build (cmake --build build first).
# Needs clang and libclang-rt-14-dev; run by hand, not by the tests
# (CnvTextFuzzTest and PanelFileFuzzTest run the same bodies on fixed
# mutations).
#   tests/algo/cnv/fuzz/run_cnv_fuzzers.sh text|panel [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../.."
TARGET=${1:?text or panel}
SECONDS_TO_RUN=${2:-60}
out=${FUZZ_DIR:-build-fuzz}
corpus="$out/cnv_${TARGET}_corpus"
mkdir -p "$corpus"
fix=build/tests/fixtures
leaks=1
case "$TARGET" in
text)
  body=CnvTextFuzzer.cpp
  { printf '\0'; head -c 20000 "$fix/cnv_normals/targets.bed" | awk 'BEGIN{print "contig\tstart\tstop\tname\tS"} {print $1"\t"$2"\t"$3"\t"$4"\t"NR*3}'; } >"$corpus/coverage"
  { printf '\1'; cat "$fix/tncnv/tn.tsv"; } >"$corpus/tangent"
  printf '\2Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\nT\tchr1\t1001\t2900\t10\t1.032000\t0\nT\tchr2\t1001\t1900\t5\t0.500000\t-\n' >"$corpus/segments"
  { printf '\3'; cat "$fix/tncnv/expected_normal.het"; } >"$corpus/het"
  ;;
panel)
  body=PanelFileFuzzer.cpp
  leaks=0  # the HDF5 library keeps allocations of its own for the life of the process
  if [ ! -s "$corpus/pon.h5" ]; then
    inputs=()
    for b in "$fix"/cnv_normals/s0*.bam; do inputs+=(-i "$b"); done
    build/kestrova -r "$fix/cnv_normals/ref.fa" "${inputs[@]}" --algo CNV --target "$fix/cnv_normals/targets.bed" \
      --create_pon "$corpus/pon.h5" >/dev/null 2>&1
    rm -f "$corpus/pon.h5.targetWeights"
  fi
  ;;
*) echo "usage: $0 text|panel [seconds]" >&2; exit 2 ;;
esac
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize=alignment -fno-sanitize-recover=undefined \
  -Isrc -Itests -I/usr/include/hdf5/serial "tests/algo/cnv/fuzz/$body" src/algo/cnv/TextFiles.cpp \
  src/algo/cnv/SegmentFile.cpp src/algo/cnv/HetSite.cpp src/algo/cnv/CnvFields.cpp src/algo/cnv/PanelOfNormalsFile.cpp \
  src/algo/cnv/Hdf5FileCheck.cpp build/src/algo/cnv/libalgo_cnv.a build/src/readdata/libreaddata.a \
  build/src/base/libbase.a -ldeflate -llmdb -lz -ldl -lpthread -o "$out/cnv_${TARGET}_fuzzer"
ASAN_OPTIONS=detect_leaks=$leaks "$out/cnv_${TARGET}_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=300000 -rss_limit_mb=2048 -close_fd_mask=2 \
  -detect_leaks=$leaks -print_final_stats=1 -artifact_prefix="$out/cnv_${TARGET}_" "$corpus"
