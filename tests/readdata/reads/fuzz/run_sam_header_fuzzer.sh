#!/usr/bin/env bash
# Builds the libFuzzer target over the check and parse of SAM header texts with
# clang (AddressSanitizer + UBSan) and runs it for a bounded time on a seed
# corpus of the header texts of the test BAMs. Needs clang and
# libclang-rt-14-dev (Debian); run by hand, not by the tests (SamHeaderFuzzTest
# runs the same body on a fixed set of mutations).
#   tests/readdata/reads/fuzz/run_sam_header_fuzzer.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../.."
SECONDS_TO_RUN=${1:-60}
out=${FUZZ_DIR:-build-fuzz}
mkdir -p "$out/header_corpus"
/usr/bin/python3 - "$out/header_corpus" tests/data/readdata/bam/*.bam tests/data/readdata/reads/readcache/*.bam <<'PY'
import gzip, struct, sys
out = sys.argv[1]
for k, path in enumerate(sys.argv[2:]):
    raw = gzip.open(path).read()
    (n,) = struct.unpack_from("<i", raw, 4)
    open("%s/header_%d" % (out, k), "wb").write(raw[8:8 + n])
PY
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc -Itests \
  tests/readdata/reads/fuzz/SamHeaderFuzzer.cpp src/readdata/reads/SamHeaderLine.cpp src/base/FieldParse.cpp \
  src/base/ByteRange.cpp src/base/TextParsers.cpp src/base/ErrorFormatCatalog.cpp src/base/http/UrlText.cpp \
  -o "$out/sam_header_fuzzer"
"$out/sam_header_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -print_final_stats=1 "$out/header_corpus"
