#!/usr/bin/env bash
# Sourced by the CRAM fuzz runners: compiles the sources the CRAM reader and
# its index need with clang (coverage for libFuzzer, AddressSanitizer, UBSan)
# into "$out/obj", four at a time, again only where a source changed. Leaves
# the objects in FUZZ_OBJECTS. The libraries the program opens by name at run
# time (OpenSSL, bzip2, LZMA) are linked directly here instead.
fuzz_flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=alignment
            -fno-sanitize-recover=undefined -Isrc -Itests
            # glibc's <sys/platform/x86.h> spells C's _Bool, which clang++ does not take.
            -D_Bool=bool)
mkdir -p "$out/obj"
sources=$(ls src/readdata/cram/*.cpp src/readdata/bam/*.cpp src/readdata/ref/*.cpp src/readdata/stream/*.cpp \
  src/readdata/reads/ReadWriter.cpp src/readdata/reads/ParallelReadWriter.cpp src/readdata/reads/ReadWriterFactories.cpp src/readdata/filter/ReadHelp.cpp src/base/*.cpp src/base/http/*.cpp src/base/files/*.cpp |
  grep -v -e LapackLibrary.cpp -e CodecLibraries.cpp -e OpenSslLibrary.cpp)
for f in $sources; do
  o="$out/obj/$(echo "${f%.cpp}" | tr / _).o"
  [ "$o" -nt "$f" ] || echo "$f $o"
done | FUZZ_CXXFLAGS="${fuzz_flags[*]}" xargs -r -P 4 -n 2 sh -c 'clang++ $FUZZ_CXXFLAGS -c "$0" -o "$1"' ||
  { echo "build_fuzz_objects.sh: compiling failed" >&2; exit 1; }
FUZZ_OBJECTS=()
for f in $sources; do FUZZ_OBJECTS+=("$out/obj/$(echo "${f%.cpp}" | tr / _).o"); done
FUZZ_LIBS=(-lz -lbz2 -llzma -lssl -lcrypto -ldeflate -lpthread -ldl)
