# Sourced by the VCF and ApplyVarCal fuzz runners: the objects the VCF readers
# need (and, with VCF_FUZZ_EXTRA, the runner's own), built by the shared fuzz
# object builder into "$out/vcf_obj".
FUZZ_OBJ_DIR=vcf_obj
FUZZ_SOURCES="src/readdata/vcf/*.cpp src/readdata/index/*.cpp src/readdata/ref/*.cpp src/readdata/stream/*.cpp
  src/base/*/*.cpp ${VCF_FUZZ_EXTRA:-}"
. tests/testutil/build_fuzz_objects.sh
