#!/usr/bin/env bash
# Builds the two libFuzzer targets over model files with clang (AddressSanitizer
# + UBSan) and runs one of them for a bounded time: "text" takes a model file's
# text (header lines, base64, the sealed envelope, inflate), "payload" an
# opened payload (the tumor-normal model JSON with its forest documents, a
# forest document alone, a LightGBM model text). Seeds: files sealed by the
# independent codec beside the test data, a small tumor-normal model trained
# by the build's binary on the test fixture, and the third-party LightGBM
# models. The model layers are compiled with the sanitizers and coverage, the
# layers below them come from the build's own libraries (cmake --build build
# first). Needs clang and libclang-rt-14-dev; run by hand, not by the tests
# (ModelFuzzTest runs the same bodies on a fixed set of mutations).
#   tests/algo/model/tn/fuzz/run_model_fuzzers.sh text|payload [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../../.."
TARGET=${1:?text or payload}
SECONDS_TO_RUN=${2:-60}
out=${FUZZ_DIR:-build-fuzz}
corpus="$out/model_${TARGET}_corpus"
mkdir -p "$corpus" "$out/model_seeds"
py=/usr/bin/python3
peer=tests/data/algo/model/model_file_peer.py
seeds="$out/model_seeds"
if [ ! -s "$seeds/tn.json" ]; then
  # The built-in certificate, as DER, from the key file.
  $py - "$seeds/cert.der" <<'PY'
import re, sys
src = open("src/algo/model/ModelKeys.cpp").read()
body = re.search(r"kSealingCertificate\[\] = \{(.*?)\};", src, re.S).group(1)
open(sys.argv[1], "wb").write(bytes(int(x, 16) for x in re.findall(r"0x([0-9a-fA-F]{2})", body)))
PY
  fix=build/tests/fixtures/tnmodel
  printf '{"TruthVCF": "%s", "InputVCF": "%s", "Model_Params_File": "%s", "FeaturesSNP": "QUAL,DP,AD<1>[1]/DP", "FeaturesINDEL": "QD,DP", "Preset_Params": {"max_num_of_tree_in_the_forest": 3, "max_depth": 5}}' \
    "$fix/truth.vcf.gz" "$fix/calls.vcf.gz" "$seeds/tn.model" >"$seeds/p.json"
  build/kestrova -r "$fix/ref.fa" --algo TNModelTrain -p "$seeds/p.json" >/dev/null 2>&1
  $py "$peer" open <(
    $py - <<'PY'
import re, sys
src = open("src/algo/model/ModelKeys.cpp").read()
body = re.search(r"kOpeningKey\[\] = \{(.*?)\};", src, re.S).group(1)
sys.stdout.buffer.write(bytes(int(x, 16) for x in re.findall(r"0x([0-9a-fA-F]{2})", body)))
PY
  ) "$seeds/tn.model" >"$seeds/tn.json"
fi
case "$TARGET" in
text)
  printf '{}' | $py "$peer" seal "$seeds/cert.der" "$corpus/empty.model" $'##Created on 2018-8-7 by Kestrova Inc \n'
  $py "$peer" seal "$seeds/cert.der" "$corpus/tn.model" $'##x\n' <"$seeds/tn.json"
  srcs="src/algo/model/ModelFile.cpp src/algo/model/ModelKeys.cpp"
  ;;
payload)
  { printf '\0'; cat "$seeds/tn.json"; } >"$corpus/tn_json"
  { printf '\1'; $py -c 'import json,sys; sys.stdout.write(json.load(open(sys.argv[1]))["Models"]["SNP"]["RF"])' \
      "$seeds/tn.json"; } >"$corpus/forest_yml"
  for m in ../shared/testdata/leaves/testdata/lg_breast_cancer.txt ../shared/testdata/leaves/testdata/lg_kddcup99.model; do
    { printf '\2'; cat "$m"; } >"$corpus/gbdt_$(basename "$m")"
  done
  srcs="src/algo/model/ModelFile.cpp src/algo/model/ModelKeys.cpp src/algo/model/tn/TNModel.cpp
        src/algo/model/tn/VariantModel.cpp src/algo/model/expr/VariantExpression.cpp
        src/algo/model/forest/RandomForest.cpp src/algo/model/forest/ForestDocumentCheck.cpp
        src/algo/model/gbdt/GbdtModel.cpp src/algo/model/gbdt/GbdtPredictor.cpp"
  ;;
*) echo "usage: $0 text|payload [seconds]" >&2; exit 2 ;;
esac
# shellcheck disable=SC2086
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize=alignment -fno-sanitize-recover=undefined \
  -Isrc -Itests -I/usr/include/opencv4 "tests/algo/model/tn/fuzz/Model${TARGET^}Fuzzer.cpp" $srcs \
  build/src/readdata/libreaddata.a build/src/base/libbase.a -lopencv_core -lssl -lcrypto -ldeflate -llmdb -lz -ldl \
  -lpthread -o "$out/model_${TARGET}_fuzzer"
"$out/model_${TARGET}_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=400000 -rss_limit_mb=2048 -close_fd_mask=2 \
  -print_final_stats=1 -artifact_prefix="$out/model_${TARGET}_" "$corpus"
