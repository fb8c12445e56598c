#!/usr/bin/env bash
# Sourced by the VCF and ApplyVarCal fuzz runners: compiles the sources the VCF
# readers need (and, with VCF_FUZZ_EXTRA, the runner's own) with clang
# (coverage for libFuzzer, AddressSanitizer, UBSan) into "$out/vcf_obj", four
# at a time, again only where a source changed. Leaves the objects in
# FUZZ_OBJECTS and the libraries in FUZZ_LIBS. The libraries the program opens
# by name at run time (OpenSSL, bzip2, LZMA, LAPACK) are linked directly.
fuzz_flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=alignment
            -fno-sanitize-recover=undefined -Isrc -Itests
            # glibc's <sys/platform/x86.h> spells C's _Bool, which clang++ does not take.
            -D_Bool=bool)
mkdir -p "$out/vcf_obj"
sources=$(ls src/readdata/vcf/*.cpp src/readdata/index/*.cpp src/readdata/ref/*.cpp src/readdata/stream/*.cpp \
  src/base/*.cpp src/base/http/*.cpp src/base/files/*.cpp ${VCF_FUZZ_EXTRA:-} |
  grep -v -e LapackLibrary.cpp -e CodecLibraries.cpp -e OpenSslLibrary.cpp)
for f in $sources; do
  o="$out/vcf_obj/$(echo "${f%.cpp}" | tr / _).o"
  [ "$o" -nt "$f" ] || echo "$f $o"
done | FUZZ_CXXFLAGS="${fuzz_flags[*]}" xargs -r -P 4 -n 2 sh -c 'clang++ $FUZZ_CXXFLAGS -c "$0" -o "$1"' ||
  { echo "build_vcf_fuzz_objects.sh: compiling failed" >&2; exit 1; }
FUZZ_OBJECTS=()
for f in $sources; do FUZZ_OBJECTS+=("$out/vcf_obj/$(echo "${f%.cpp}" | tr / _).o"); done
FUZZ_LIBS=(-lz -lbz2 -llzma -lssl -lcrypto -ldeflate -lpthread -ldl)
