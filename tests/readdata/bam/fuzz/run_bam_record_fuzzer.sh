#!/usr/bin/env bash
# Builds the libFuzzer target over BAM record and aux parsing with clang
# (AddressSanitizer + UBSan) and runs it for a bounded time on a seed corpus of the
# records of the test BAMs. Needs clang and libclang-rt-14-dev (Debian); run by
# hand, not by the tests (BamRecordFuzzTest runs the same body on a fixed set of
# mutations). Alignment checks are off: a BAM record keeps its CIGAR right after
# the name, unaligned, and x86-64 loads it as it is.
#   tests/readdata/bam/fuzz/run_bam_record_fuzzer.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../.."
SECONDS_TO_RUN=${1:-60}
out=${FUZZ_DIR:-build-fuzz}
mkdir -p "$out/corpus"
/usr/bin/python3 - "$out/corpus" tests/data/readdata/bam/short.bam tests/data/readdata/bam/long.bam <<'PY'
import gzip, struct, sys
out = sys.argv[1]
for path in sys.argv[2:]:
    raw = gzip.open(path).read()
    at = 8 + struct.unpack_from("<i", raw, 4)[0]
    (n,) = struct.unpack_from("<i", raw, at); at += 4
    for _ in range(n):
        at += 4 + struct.unpack_from("<i", raw, at)[0] + 4
    k = 0
    while at + 4 <= len(raw) and k < 300:
        size = 4 + struct.unpack_from("<i", raw, at)[0]
        open("%s/%s_%d" % (out, path.split("/")[-1], k), "wb").write(raw[at:at + size])
        at += size; k += 1
PY
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize=alignment -fno-sanitize-recover=undefined -Isrc \
  tests/readdata/bam/fuzz/BamRecordFuzzer.cpp src/readdata/bam/BamRecord.cpp src/readdata/reads/Read.cpp \
  src/readdata/reads/BAMRead.cpp src/readdata/reads/ReadCigarWalk.cpp src/base/ErrorFormatCatalog.cpp src/base/http/UrlText.cpp \
  src/base/BufferArena.cpp src/base/ByteRange.cpp src/base/HeapTuning.cpp tests/readdata/bam/fuzz/NoReference.cpp \
  -o "$out/bam_record_fuzzer"
"$out/bam_record_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -print_final_stats=1 "$out/corpus"
