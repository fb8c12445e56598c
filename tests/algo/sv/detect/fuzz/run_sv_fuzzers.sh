#!/usr/bin/env bash
# Builds one of the libFuzzer targets over the SV calling's inputs with clang
# (AddressSanitizer + UBSan) and runs it for a bounded time on a seed corpus:
#   evidence  the lines of the data and mate evidence files (the SV fixture's,
#             written by the build's TNsv)
#   coverage  a coverage file (.bpu) of one contig
#   sam       the aligner's SAM text read back by the realignment stage
# The SV readers are compiled with the sanitizers and coverage; the layers
# below them come from the build (cmake --build build first, which also makes
# the SV fixture). Needs clang and libclang-rt-14-dev; run by hand, not by the
# tests (SvEvidenceFuzzTest, CoverageFileFuzzTest and SamReadBackFuzzTest run
# the same bodies on fixed sets of mutations).
#   tests/algo/sv/detect/fuzz/run_sv_fuzzers.sh evidence|coverage|sam [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../../.."
target=${1:?evidence, coverage or sam}
SECONDS_TO_RUN=${2:-60}
out=${FUZZ_DIR:-build-fuzz}
corpus="$out/sv_${target}_corpus"
mkdir -p "$corpus"
case "$target" in
  evidence)
    main=tests/algo/sv/detect/fuzz/SvEvidenceFuzzer.cpp
    if [ -z "$(ls -A "$corpus")" ]; then
      fixture=build/tests/fixtures/sv
      build/kestrova -r $fixture/ref.fa -i $fixture/tumor.bam -i $fixture/normal.bam --algo TNsv \
        --tumor_sample TUMOR --normal_sample NORMAL "$out/sv_seed" >/dev/null 2>&1
      # A header and a few lines per input: the checks run line by line.
      for kind in data mat; do
        zcat "$out/sv_seed.$kind.vcf.gz" | grep '^#' >"$out/sv_seed.header"
        zcat "$out/sv_seed.$kind.vcf.gz" | grep -v '^#' | split -l 8 - "$corpus/$kind."
        for f in "$corpus/$kind".*; do cat "$out/sv_seed.header" "$f" >"$f.vcf" && rm "$f"; done
      done
      cp tests/data/algo/sv/golden_data.txt tests/data/algo/sv/golden_mat.txt "$corpus/"
      rm -f "$out"/sv_seed.*
    fi
    ;;
  coverage)
    main=tests/algo/sv/detect/fuzz/CoverageFileFuzzer.cpp
    /usr/bin/python3 - "$corpus" <<'PY'
import struct, sys
out = sys.argv[1]
for name, counts in {"flat": [30] * 4096, "ramp": list(range(4096)), "short": [7] * 300, "empty": []}.items():
    open("%s/%s.bpu" % (out, name), "wb").write(struct.pack("<%di" % len(counts), *counts))
PY
    ;;
  sam)
    main=tests/algo/sv/detect/fuzz/SamReadBackFuzzer.cpp
    /usr/bin/python3 - "$corpus" <<'PY'
import sys
out = sys.argv[1]
def line(name, flag, rname, pos, mapq=60):
    return "%s\t%d\t%s\t%d\t%d\t50M\t*\t0\t0\t%s\t%s\n" % (name, flag, rname, pos, mapq, "A" * 50, "I" * 50)
head = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:20000\n@PG\tID:bwa\tPN:bwa\n"
open(out + "/hits.sam", "w").write(head + line("RS_chr1_0", 0, "chr1", 5100) + line("RS_chr1_0", 256, "chr_2", 90)
    + line("RS_chr1_1", 16, "chr1", 11950) + line("IS_chr1_0", 0, "chr1", 2300) + line("DS_chr1_0", 0, "chr1", 2600))
open(out + "/flanks.sam", "w").write(head + line("DD_L_0", 0, "chr1", 1970) + line("DD_L_0", 16, "chr1", 500)
    + line("DD_R_0", 0, "chr1", 2600) + line("ID_L_0", 0, "chr1", 1900) + line("ID_R_0", 16, "chr1", 2700)
    + line("ID_R_0", 4, "*", 0, 0) + line("XX_chr1_0", 0, "chr1", 10))
PY
    ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize=alignment -fno-sanitize-recover=undefined \
  -Isrc -Itests "$main" src/algo/sv/detect/EvidenceLine.cpp src/algo/sv/detect/CoverageFile.cpp \
  src/algo/sv/detect/SvRealign.cpp src/algo/sv/detect/SvRecordWriter.cpp src/algo/sv/detect/PointMtStruct.cpp \
  src/algo/sv/detect/MateReadClassifier.cpp src/algo/sv/detect/PackedSeqArena.cpp src/base/text/FieldParse.cpp \
  src/readdata/vcf/VCFCacheEvent.cpp src/readdata/vcf/VcfRecordCheck.cpp \
  build/src/algo/sv/detect/libalgo_sv_detect.a build/src/algo/libalgo_framework.a build/src/readdata/libreaddata.a \
  build/src/base/libbase.a -ldeflate -llmdb -lz -lbz2 -llzma -lssl -lcrypto -ldl -lpthread -o "$out/sv_${target}_fuzzer"
"$out/sv_${target}_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
  -close_fd_mask=2 -artifact_prefix="$out/sv_${target}_" "$corpus"
