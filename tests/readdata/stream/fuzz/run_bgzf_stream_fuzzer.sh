#!/usr/bin/env bash
# Builds the libFuzzer target over BGZF stream reading (blocks, lines, seeks,
# clones and the block cache) with clang (AddressSanitizer + UBSan) and runs it
# for a bounded time on a seed corpus of small files of the test data (and of
# ../shared/testdata when present). Needs clang and libclang-rt-14-dev; run by
# hand, not by the tests (BgzfStreamFuzzTest runs the same body on a fixed set
# of mutations).
#   tests/readdata/stream/fuzz/run_bgzf_stream_fuzzer.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../.."
SECONDS_TO_RUN=${1:-60}
out=${FUZZ_DIR:-build-fuzz}
mkdir -p "$out/bgzf_corpus"
# BGZF files of up to 64 KiB: BAM, bgzipped text, tabix indexes; and a text
# bgzipped in blocks of a few hundred bytes.
is_bgzf() { [[ $(head -c 16 "$1" | od -An -tx1 | tr -d ' \n') == 1f8b0804*4243* ]]; }
find tests/data ../shared/testdata -type f -size -64k -print0 2>/dev/null | while IFS= read -r -d '' f; do
  if is_bgzf "$f"; then cp "$f" "$out/bgzf_corpus/$(basename "$f")_$(cksum < "$f" | cut -d' ' -f1)"; fi
done
/usr/bin/python3 - "$out/bgzf_corpus/small_blocks.gz" tests/data/readdata/bam/ref.fa <<'PY'
import struct, sys, zlib
text = open(sys.argv[2], "rb").read()[:4000]
def block(p):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = c.compress(p) + c.flush()
    head = bytes.fromhex("1f8b08040000000000ff0600") + b"BC" + struct.pack("<HH", 2, len(body) + 25)
    return head + body + struct.pack("<II", zlib.crc32(p) & 0xffffffff, len(p))
open(sys.argv[1], "wb").write(b"".join(block(text[i:i + 300]) for i in range(0, len(text), 300)) + block(b""))
PY
# The base layer without its run-time library loaders (the target links
# OpenSSL itself) and the system report; clang takes the C library's x86.h
# (C's _Bool) in C++ only with _Bool spelled bool.
base=$(ls src/base/*/*.cpp | grep -v -e OpenSslLibrary -e LapackLibrary -e CodecLibraries -e SystemInfo)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize=alignment -fno-sanitize-recover=undefined -D_Bool=bool \
  -Isrc -Itests tests/readdata/stream/fuzz/BgzfStreamFuzzer.cpp src/readdata/stream/*.cpp $base \
  -lz -lssl -lcrypto -ldeflate -lpthread -ldl -o "$out/bgzf_stream_fuzzer"
"$out/bgzf_stream_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=262144 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/bgzf_" "$out/bgzf_corpus"
