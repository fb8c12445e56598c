#!/usr/bin/env bash
# Builds a libFuzzer target over ApplyVarCal's readers with clang
# (AddressSanitizer + UBSan) and runs it for a bounded time on a seed corpus:
# "tranches" takes the peer's tranche files and one of VarCal's, "recal" a
# recalibration VCF as VarCal writes it. Needs clang and libclang-rt-14-dev
# (Debian); run by hand, not by the tests (TrancheFuzzTest and RecalFuzzTest
# run the same bodies on fixed sets of mutations).
#   tests/algo/varcal/fuzz/run_varcal_fuzzer.sh tranches|recal [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../.."
target=${1:?tranches or recal}
SECONDS_TO_RUN=${2:-60}
out=${FUZZ_DIR:-build-fuzz}
corpus="$out/varcal_${target}_corpus"
mkdir -p "$corpus"
/usr/bin/python3 - "$target" "$corpus" ../shared/testdata/gatk/src/test/resources/org/broadinstitute/hellbender/tools/walkers/VQSR <<'PY'
import glob, os, random, shutil, sys
target, corpus, vqsr = sys.argv[1:]
rng = random.Random(5)
if target == "tranches":
    for k, p in enumerate(sorted(glob.glob(vqsr + "/*.tranches"))):
        shutil.copy(p, os.path.join(corpus, "seed_%03d" % k))
    head = ("# Variant quality score tranches file\n# Version number 5\n"
            "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
            "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n")
    lines, prev = [], 0.0
    for level, lod in ((90.0, 4.0168), (99.0, 1.2550), (99.9, -0.6798), (100.0, -996.3813)):
        calls = int(1123 * level / 100)
        lines.append("%.2f,%d,%d,0.5211,0.5307,%.4f,VQSRTrancheINDEL%.2fto%.2f,INDEL,1123,%d,%.4f\n"
                     % (level, calls, 700, lod, prev, level, calls, calls / 1123))
        prev = level
    open(os.path.join(corpus, "seed_varcal"), "w").write(head + "".join(lines))
else:
    text = ("##fileformat=VCFv4.2\n"
            "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">\n"
            "##INFO=<ID=NEGATIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"neg\">\n"
            "##INFO=<ID=POSITIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"pos\">\n"
            "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"lod\">\n"
            "##INFO=<ID=culprit,Number=1,Type=String,Description=\"culprit\">\n"
            "##contig=<ID=chr1,length=240000>\n##contig=<ID=chr2,length=160000>\n"
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    for contig in ("chr1", "chr2"):
        pos = 200
        while pos < 20000:
            flag = ";NEGATIVE_TRAIN_SITE" if rng.random() < 0.2 else ""
            text += "%s\t%d\t.\tN\t<VQSR>\t.\t.\tEND=%d%s;VQSLOD=%.4f;culprit=QD\n" % (
                contig, pos, pos + rng.choice([0, 0, 0, 2]), flag, rng.uniform(-20, 10))
            pos += rng.randint(100, 400)
    open(os.path.join(corpus, "seed_recal"), "w").write(text)
PY
case "$target" in
  tranches) source=tests/algo/varcal/fuzz/TrancheFuzzer.cpp ;;
  recal) source=tests/algo/varcal/fuzz/RecalFuzzer.cpp ;;
  *) echo "run_varcal_fuzzer.sh: tranches or recal" >&2; exit 2 ;;
esac
VCF_FUZZ_EXTRA="src/algo/varcal/Tranche.cpp src/algo/varcal/RecalRecord.cpp src/algo/varcal/VariantDatum.cpp"
. tests/readdata/vcf/fuzz/build_vcf_fuzz_objects.sh
clang++ "${fuzz_flags[@]}" -fsanitize=fuzzer "$source" "${FUZZ_OBJECTS[@]}" "${FUZZ_LIBS[@]}" -o "$out/varcal_${target}_fuzzer"
"$out/varcal_${target}_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$out/varcal_${target}_" "$corpus"
