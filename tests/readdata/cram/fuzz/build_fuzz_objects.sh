# Sourced by the CRAM fuzz runners: the objects the CRAM reader and its index
# need, built by the shared fuzz object builder into "$out/obj".
FUZZ_OBJ_DIR=obj
FUZZ_SOURCES="src/readdata/cram/*.cpp src/readdata/bam/*.cpp src/readdata/record/*.cpp src/readdata/ref/*.cpp
  src/readdata/stream/*.cpp src/readdata/reads/ReadWriter.cpp src/readdata/reads/ParallelReadWriter.cpp
  src/readdata/filter/ReadHelp.cpp src/base/*/*.cpp"
. tests/testutil/build_fuzz_objects.sh
