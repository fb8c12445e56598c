#!/usr/bin/env bash
# Builds a libFuzzer target over the VCF readers with clang (AddressSanitizer +
# UBSan) and runs it for a bounded time on a seed corpus: "header" takes the
# header texts of the format's conformance files and this repository's VCFs,
# "record" the whole files. Needs clang and libclang-rt-14-dev (Debian); run by
# hand, not by the tests (VcfHeaderFuzzTest and VcfRecordFuzzTest run the same
# bodies on fixed sets of mutations).
#   tests/readdata/vcf/fuzz/run_vcf_fuzzer.sh header|record [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../.."
target=${1:?header or record}
SECONDS_TO_RUN=${2:-60}
out=${FUZZ_DIR:-build-fuzz}
corpus="$out/vcf_${target}_corpus"
mkdir -p "$corpus"
/usr/bin/python3 - "$target" "$corpus" ../shared/testdata/hts-specs/test/vcf tests/data <<'PY'
import glob, gzip, os, sys
target, corpus, specs, data = sys.argv[1:]
paths = sorted(glob.glob(specs + "/4.*/passed/*.vcf")) + sorted(glob.glob(data + "/**/*.vcf", recursive=True))
paths += sorted(glob.glob(data + "/**/*.vcf.gz", recursive=True))
for k, p in enumerate(paths):
    raw = gzip.open(p).read() if p.endswith(".gz") else open(p, "rb").read()
    if target == "header":
        raw = b"".join(l for l in raw.splitlines(True) if l.startswith(b"#"))
    if len(raw) <= 60000:
        open(os.path.join(corpus, "seed_%03d" % k), "wb").write(raw)
PY
case "$target" in
  header) source=tests/readdata/vcf/fuzz/VcfHeaderFuzzer.cpp ;;
  record) source=tests/readdata/vcf/fuzz/VcfRecordFuzzer.cpp ;;
  *) echo "run_vcf_fuzzer.sh: header or record" >&2; exit 2 ;;
esac
. tests/readdata/vcf/fuzz/build_vcf_fuzz_objects.sh
clang++ "${fuzz_flags[@]}" -fsanitize=fuzzer "$source" "${FUZZ_OBJECTS[@]}" "${FUZZ_LIBS[@]}" -o "$out/vcf_${target}_fuzzer"
"$out/vcf_${target}_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$out/vcf_${target}_" "$corpus"
