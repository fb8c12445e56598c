#!/usr/bin/env bash
# The tumor-normal filter's benchmarks, run by hand:
#   bench/run_tnmodel.sh [forest] [speed] [apply] [accuracy]   (default: all four)
# forest:   our forest's held-out AUC, out-of-bag error and importance beside
#           sklearn's RandomForestClassifier and cv2.ml.RTrees on synthetic data
#           (20,000 + 20,000 rows, 10 features, 10 % missing) and, once the
#           accuracy part has run, on the feature rows of the hard set's calls
#           (bench/tnmodel_forest_peers.py); then the mean AUC of SEEDS
#           (default 5) forests of each, as one forest's varies by more than
#           the goal's margin on the hard set's few false calls.
# speed:    training 100 trees on 200,000 rows of 20 features at -t THREADS
#           (default 8) beside sklearn (n_jobs=THREADS) and cv2 (one thread).
# apply:    TNModelApply at -t 1 and -t THREADS on a generated VCF of RECORDS
#           (default 3,000,000) records beside bcftools query of the fields
#           its expressions read.
# accuracy: the Haplotyper's calls of the hard simulated set (MB, default 12;
#           bench/make_hard_sim.sh) with --emit_conf 10 --call_conf 10;
#           TNModelTrain on every contig but the last, TNModelApply on the
#           last; precision of the accepted calls beside the raw calls cut by
#           QUAL at the same recall, and F1 (bench/score_calls.sh) beside the
#           raw calls and QUAL >= 30.
# Work files go under BENCH_DIR (default /tmp/kestrova-tnmodel-bench); kestrova
# and TNForestBench come from BUILD (default build/). Every time and ratio is
# printed; the machine load (uptime) comes first, as timings under load are
# only indicative.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
BUILD=${BUILD:-$root/build}
K=$BUILD/kestrova
FOREST=$BUILD/bench/TNForestBench
BENCH_DIR=${BENCH_DIR:-/tmp/kestrova-tnmodel-bench}
THREADS=${THREADS:-8} RECORDS=${RECORDS:-3000000} MB=${MB:-12}
PY=/usr/bin/python3
source "$here/seconds.sh"
parts=("$@")
((${#parts[@]})) || parts=(forest speed apply accuracy)
mkdir -p "$BENCH_DIR"
echo "load: $(uptime)"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

forest() {
  echo "== forest: synthetic rows"
  "$PY" "$here/tnmodel_forest_peers.py" "$FOREST" "$BENCH_DIR/forest" synthetic 20000 10 0.1
  if [[ -s $BENCH_DIR/hard/features_train.csv ]]; then
    echo "== forest: feature rows of the hard set's calls (SNP and INDEL together)"
    "$PY" "$here/tnmodel_forest_peers.py" "$FOREST" "$BENCH_DIR/forest" csv \
      "$BENCH_DIR/hard/features_train.csv" "$BENCH_DIR/hard/features_test.csv"
  fi
}

speed() {
  echo "== speed: training"
  "$PY" "$here/tnmodel_forest_peers.py" "$FOREST" "$BENCH_DIR/speed" speed 200000 20 "$THREADS"
}

apply() {
  echo "== apply: $RECORDS records"
  local d=$BENCH_DIR/apply
  mkdir -p "$d"
  [[ -s $d/fixture/calls.vcf.gz.tbi ]] || "$PY" "$root/tests/data/algo/model/tn/make_tn_fixture.py" "$d/fixture"
  [[ -s $d/big/calls.vcf.gz.tbi ]] || "$PY" "$here/make_tn_apply_vcf.py" "$d/big" "$RECORDS"
  cat > "$d/params.json" <<EOF
{"TruthVCF": "$d/fixture/truth.vcf.gz", "InputVCF": "$d/fixture/calls.vcf.gz", "Model_Params_File": "$d/tn.model",
 "FeaturesSNP": "QUAL,DP,QD,FS,MQ,AD<1>[1]/DP,AF<1>", "FeaturesINDEL": "QD,FS,MQ,AD<1>[1]/DP<1>,DP"}
EOF
  [[ -s $d/tn.model ]] || "$K" -t "$THREADS" -r "$d/fixture/ref.fa" --algo TNModelTrain -p "$d/params.json" 2>"$d/train.log"
  local q one many
  q=$(seconds bash -c "bcftools query -f '%QUAL\t%INFO/DP\t%INFO/QD\t%INFO/FS\t%INFO/MQ[\t%AD\t%DP\t%AF]\n' '$d/big/calls.vcf.gz' >/dev/null")
  one=$(seconds bash -c "'$K' -t 1 -r '$d/big/ref.fa' --algo TNModelApply -m '$d/tn.model' -v '$d/big/calls.vcf.gz' '$d/out1.vcf.gz' >/dev/null 2>'$d/apply1.log'")
  many=$(seconds bash -c "'$K' -t $THREADS -r '$d/big/ref.fa' --algo TNModelApply -m '$d/tn.model' -v '$d/big/calls.vcf.gz' '$d/out$THREADS.vcf.gz' >/dev/null 2>'$d/apply$THREADS.log'")
  echo "bcftools query of the features' fields: ${q} s"
  echo "TNModelApply -t 1: ${one} s; -t $THREADS: ${many} s"
  echo "-t $THREADS / bcftools query: $(ratio "$many" "$q") (goal <= 3); -t 1 / -t $THREADS: $(ratio "$one" "$many") (goal >= 5)"
  if cmp -s <(bgzip -dc "$d/out1.vcf.gz" | grep -v '^##KestrovaCommandLine') \
            <(bgzip -dc "$d/out$THREADS.vcf.gz" | grep -v '^##KestrovaCommandLine'); then
    echo "outputs of -t 1 and -t $THREADS: identical"
  else
    echo "outputs of -t 1 and -t $THREADS: DIFFER"
  fi
}

# F1, precision and recall of one type from score_calls' table.
score() {  # calls type -> "precision recall F1"
  "$here/score_calls.sh" "$ref" "$d/truth_test.vcf.gz" "$1" "" x | awk -v t="$2" '$2 == t { print $8, $9, $10 }'
}

accuracy() {
  echo "== accuracy: the Haplotyper's calls of the hard set at $MB Mb"
  local sim=$BENCH_DIR/hard$MB
  d=$BENCH_DIR/hard
  mkdir -p "$d"
  MB=$MB THREADS=$THREADS "$here/make_hard_sim.sh" "$sim"
  ref=$sim/ref.fa
  if [[ ! -s $d/calls.vcf.gz.tbi ]]; then
    "$K" -t "$THREADS" -r "$ref" -i "$sim/sim.bam" --algo Haplotyper --emit_conf 10 --call_conf 10 \
      "$d/calls.vcf.gz" 2>"$d/haplotyper.log"
  fi
  local held
  held=$(tail -1 "$ref.fai" | cut -f1)
  bcftools view -t "^$held" -Oz -o "$d/calls_train.vcf.gz" "$d/calls.vcf.gz" && tabix -f -p vcf "$d/calls_train.vcf.gz"
  bcftools view -t "^$held" -Oz -o "$d/truth_train.vcf.gz" "$sim/truth.vcf.gz" && tabix -f -p vcf "$d/truth_train.vcf.gz"
  bcftools view -t "$held" -Oz -o "$d/calls_test.vcf.gz" "$d/calls.vcf.gz" && tabix -f -p vcf "$d/calls_test.vcf.gz"
  bcftools view -t "$held" -Oz -o "$d/truth_test.vcf.gz" "$sim/truth.vcf.gz" && tabix -f -p vcf "$d/truth_test.vcf.gz"
  local features="QUAL,QD,FS,MQ,SOR,DP,MQRankSum,ReadPosRankSum,AD<0>[1]/DP<0>,GQ<0>"
  cat > "$d/params.json" <<EOF
{"TruthVCF": "$d/truth_train.vcf.gz", "InputVCF": "$d/calls_train.vcf.gz", "Model_Params_File": "$d/tn.model",
 "Tuning_Info": "$d/tuning.txt", "Features": "$features"}
EOF
  local t
  t=$(seconds bash -c "'$K' -t $THREADS -r '$ref' --algo TNModelTrain -p '$d/params.json' >/dev/null 2>'$d/train.log'")
  echo "TNModelTrain -t $THREADS: $t s (held-out contig $held)"
  "$K" -t "$THREADS" -r "$ref" --algo TNModelApply -m "$d/tn.model" -v "$d/calls_test.vcf.gz" "$d/filtered.vcf.gz" \
    2>"$d/apply.log"
  bcftools view -f PASS,. -Oz -o "$d/accepted.vcf.gz" "$d/filtered.vcf.gz"
  bcftools view -i 'QUAL>=30' -Oz -o "$d/qual30.vcf.gz" "$d/calls_test.vcf.gz"
  "$here/score_calls.sh" "$ref" "$d/truth_test.vcf.gz" "$d/calls_test.vcf.gz" "" raw
  "$here/score_calls.sh" "$ref" "$d/truth_test.vcf.gz" "$d/qual30.vcf.gz" "" "QUAL>=30" | tail -2
  "$here/score_calls.sh" "$ref" "$d/truth_test.vcf.gz" "$d/accepted.vcf.gz" "" TNModelApply | tail -2
  # The raw calls cut by QUAL at the accepted calls' recall: the highest cut
  # whose recall still reaches it, found by bisection.
  local type p r f lo hi mid pm rm fm i
  for type in snps indels; do
    read -r p r f < <(score "$d/accepted.vcf.gz" "$type")
    lo=0 hi=$(bcftools query -f '%QUAL\n' "$d/calls_test.vcf.gz" | sort -g | tail -1)
    pm=0 rm=0
    for ((i = 0; i < 12; i++)); do
      mid=$(awk -v a="$lo" -v b="$hi" 'BEGIN { print (a + b) / 2 }')
      bcftools view -i "QUAL>=$mid" -Oz -o "$d/cut.vcf.gz" "$d/calls_test.vcf.gz"
      read -r pm rm fm < <(score "$d/cut.vcf.gz" "$type")
      if awk -v x="$rm" -v y="$r" 'BEGIN { exit !(x >= y) }'; then lo=$mid; else hi=$mid; fi
    done
    bcftools view -i "QUAL>=$lo" -Oz -o "$d/cut.vcf.gz" "$d/calls_test.vcf.gz"
    read -r pm rm fm < <(score "$d/cut.vcf.gz" "$type")
    echo "$type: accepted precision $p recall $r; raw calls with QUAL >= $lo: precision $pm recall $rm"
  done
  # Feature rows of the hard set for the forest part: the training pairs'
  # rows and the held-out contig's, labelled as TNModelTrain labels them.
  "$PY" "$here/tnmodel_feature_rows.py" "$d/calls_train.vcf.gz" "$d/truth_train.vcf.gz" "$d/features_train.csv"
  "$PY" "$here/tnmodel_feature_rows.py" "$d/calls_test.vcf.gz" "$d/truth_test.vcf.gz" "$d/features_test.csv"
}

for part in "${parts[@]}"; do "$part"; done
