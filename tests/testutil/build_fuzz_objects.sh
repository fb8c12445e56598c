# Sourced by the fuzz runners: compiles FUZZ_SOURCES (paths and globs) with
# clang (coverage for libFuzzer, AddressSanitizer, UBSan) into
# "$out/$FUZZ_OBJ_DIR", four at a time, again only where a source or a header
# it includes changed (clang's dependency list beside each object).
# Leaves the objects in FUZZ_OBJECTS, the flags in fuzz_flags and the
# libraries in FUZZ_LIBS. The libraries the program opens by name at run time
# (OpenSSL, bzip2, LZMA) are linked directly instead of their loaders.
fuzz_flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=alignment
            -fno-sanitize-recover=undefined -Isrc -Itests
            # glibc's <sys/platform/x86.h> spells C's _Bool, which clang++ does not take.
            -D_Bool=bool)
mkdir -p "$out/$FUZZ_OBJ_DIR"
# shellcheck disable=SC2086
sources=$(ls $FUZZ_SOURCES | grep -v -e LapackLibrary.cpp -e CodecLibraries.cpp -e OpenSslLibrary.cpp)
# Whether object $1 of source $2 is older than the source or any file its
# dependency list names.
fuzz_object_stale() {
  [ -f "$1" ] && [ -f "$1.d" ] && [ "$1" -nt "$2" ] || return 0
  local dep
  for dep in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$1.d"); do
    [ "$dep" -nt "$1" ] && return 0
  done
  return 1
}
for f in $sources; do
  o="$out/$FUZZ_OBJ_DIR/$(echo "${f%.cpp}" | tr / _).o"
  if fuzz_object_stale "$o" "$f"; then echo "$f $o"; fi
done | FUZZ_CXXFLAGS="${fuzz_flags[*]}" xargs -r -P 4 -n 2 sh -c 'clang++ $FUZZ_CXXFLAGS -MMD -MF "$1.d" -c "$0" -o "$1"' ||
  { echo "build_fuzz_objects.sh: compiling failed" >&2; exit 1; }
FUZZ_OBJECTS=()
for f in $sources; do FUZZ_OBJECTS+=("$out/$FUZZ_OBJ_DIR/$(echo "${f%.cpp}" | tr / _).o"); done
FUZZ_LIBS=(-lz -lbz2 -llzma -lssl -lcrypto -ldeflate -lpthread -ldl)
