#!/usr/bin/env bash
# The germline filter end to end, on sites the model never saw, and its speed:
# 1. the hard simulated set (bench/make_hard_sim.sh, MB Mb, default 12, made
#    once under BENCH_DIR and reused) is called by Germalyx with a packaged
#    stencil (--model; its options --emit_conf 10 --call_conf 10);
# 2. bench/make_comparison_vcf.py labels the calls against the truth;
#    DNAModelTrain trains on every contig with the last one held out
#    (HYPER, the hyperparameter JSON); DNAModelApply filters the held-out
#    contig's calls;
# 3. bench/score_calls.sh scores, on the held-out contig: the raw calls, the
#    non-rejected calls, QUAL >= 30, QUAL >= 30 with the hard filters, and
#    the raw calls cut by QUAL at the filter's recall (per type);
# 4. bench/xgb_compare.py trains xgboost on the same data files
#    (DNAModelTrain --out_mat true) and compares metrics and times;
# 5. DNAModelApply at THREADS and at 1 thread on a generated germline VCF of
#    RECORDS records (default 5000000), against bcftools query of the INFO
#    and FORMAT fields it reads (the I/O floor).
# Every time and ratio is printed. Run by hand after a build:
#   bench/run_dnamodel.sh            (BUILD_DIR defaults to build)
# SKIP_SPEED=1 leaves out step 5, SKIP_ACCURACY=1 steps 1-4. Step 5 applies
# MODEL (default: the model step 2 trained); with SKIP_ACCURACY=1 and neither,
# it trains a stand-in on labelled records made like the timed ones.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
MB=${MB:-12}
RECORDS=${RECORDS:-5000000}
HYPER=${HYPER:-'{"early_stopping_round": 200}'}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-dnamodel-bench}
K=$(realpath "$BUILD_DIR/kestrova")
[[ -x $K ]] || { echo "run_dnamodel: build $K first (scripts/build)" >&2; exit 1; }
for tool in bcftools bgzip tabix; do command -v $tool >/dev/null || { echo "run_dnamodel: $tool not found" >&2; exit 1; }; done
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"

if [[ -z ${SKIP_ACCURACY:-} ]]; then
  sim=$BENCH_DIR/hard$MB
  MB=$MB bench/make_hard_sim.sh "$sim"
  out=$BENCH_DIR/run$MB
  mkdir -p "$out"
  ref=$sim/ref.fa
  cat > "$out/stencil.json" <<'EOF'
{"model_ID": "bench-germline-1", "algo_name": "Germalyx", "algo_param": "--emit_conf 10 --call_conf 10"}
EOF
  "$K" -r "$ref" --passthru --algo DNAModelTrain --param "$out/stencil.json" "$out/stencil.model"
  if [[ ! -s $out/calls.vcf.gz.tbi ]]; then
    t0=$(now)
    "$K" -t "$THREADS" -r "$ref" -i "$sim/sim.bam" --algo Germalyx --model "$out/stencil.model" "$out/calls.vcf.gz" 2>"$out/germalyx.log"
    echo "Germalyx: $(since "$t0") s"
  fi
  /usr/bin/python3 bench/make_comparison_vcf.py "$ref" "$sim/truth.vcf.gz" "$out/calls.vcf.gz" "$out/compare.vcf.gz"
  holdout=$(cut -f1 "$ref.fai" | tail -1)
  echo "$HYPER" > "$out/hyper.json"
  echo "calls $(bcftools view -H "$out/calls.vcf.gz" | wc -l), held-out contig $holdout"
  common=(--vcf "$out/calls.vcf.gz" --truth "$out/compare.vcf.gz" --model "$out/stencil.model"
          --hyper_param "$out/hyper.json" --holdout "$holdout")
  t0=$(now)
  "$K" -t "$THREADS" -r "$ref" --algo DNAModelTrain "${common[@]}" "$out/germline.model" 2>"$out/train.log"
  echo "DNAModelTrain -t $THREADS: $(since "$t0") s"
  grep -h "Early stopping\|no further progress" "$out/train.log" || true
  "$K" -t "$THREADS" -r "$ref" --algo DNAModelTrain "${common[@]}" --out_mat true "$out/mat" 2>/dev/null

  bcftools view -r "$holdout" "$out/calls.vcf.gz" -Oz -o "$out/held.vcf.gz" && tabix -f -p vcf "$out/held.vcf.gz"
  bcftools view -r "$holdout" "$sim/truth.vcf.gz" -Oz -o "$out/truth.held.vcf.gz" && tabix -f -p vcf "$out/truth.held.vcf.gz"
  t0=$(now)
  "$K" -t "$THREADS" -r "$ref" --algo DNAModelApply -m "$out/germline.model" -v "$out/held.vcf.gz" "$out/filtered.vcf.gz" 2>/dev/null
  echo "DNAModelApply on the held-out contig: $(since "$t0") s"
  echo "bcftools view stderr: [$(bcftools view "$out/filtered.vcf.gz" 2>&1 >/dev/null)]"
  echo "bcftools norm --check-ref e: [$(bcftools norm --check-ref e -f "$ref" "$out/filtered.vcf.gz" 2>&1 >/dev/null | grep -v '^Lines' || true)]"
  command -v vcf-validator >/dev/null && echo "vcf-validator: [$(vcf-validator "$out/filtered.vcf.gz" 2>&1 | head -5)]"

  bcftools view -e 'FILTER~"MLrejected"' "$out/filtered.vcf.gz" -Oz -o "$out/ml.vcf.gz"
  bcftools view -i 'QUAL>=30' "$out/held.vcf.gz" -Oz -o "$out/q30.vcf.gz"
  bcftools filter -s HARD -e '(TYPE="snp" && (INFO/QD<2 || INFO/FS>60 || INFO/MQ<40 || INFO/SOR>3)) || (TYPE!="snp" && (INFO/QD<2 || INFO/FS>200 || INFO/ReadPosRankSum<-20))' \
    "$out/q30.vcf.gz" -Oz -o "$out/hard.vcf.gz"
  score() { bench/score_calls.sh "$ref" "$out/truth.held.vcf.gz" "$1" "" "$2" | tail -n +2; }
  {
    score "$out/held.vcf.gz" raw
    score "$out/ml.vcf.gz" model
    score "$out/q30.vcf.gz" qual30
    score "$out/hard.vcf.gz" qual30+hard
  } > "$out/scores.txt"
  printf '%-24s %-6s %7s %7s %7s %7s %7s %9s %9s %9s %8s\n' calls type truth called TP FP FN precision recall F1 GT_ok
  cat "$out/scores.txt"
  # The raw calls cut by QUAL at the model's recall, per type: the highest
  # cut whose recall still reaches it.
  for type in snps indels; do
    target=$(awk -v t="$type" '$1 == "model" && $2 == t { print $9 }' "$out/scores.txt")
    best=""
    for q in 10 12 15 18 20 25 30 35 40 45 50 60 70 80 90 100 120 150 200; do
      bcftools view -i "QUAL>=$q" "$out/held.vcf.gz" -Oz -o "$out/cut.vcf.gz"
      line=$(score "$out/cut.vcf.gz" "qual$q" | awk -v t="$type" '$2 == t')
      recall=$(echo "$line" | awk '{ print $9 }')
      if awk -v r="$recall" -v t="$target" 'BEGIN { exit !(r >= t) }'; then best=$line; else break; fi
    done
    echo "QUAL cut at the model's $type recall $target: ${best:-none reaches it}"
  done
  for type in snps indels; do
    awk -v t="$type" '$2 == t { printf "%s %s GT concordance %.4f\n", $1, t, ($5 > 0 ? $11 / $5 : 0) }' "$out/scores.txt"
  done
  /usr/bin/python3 bench/xgb_compare.py "$out/mat" "$out/train.log" "$THREADS"
fi

if [[ -z ${SKIP_SPEED:-} ]]; then
  speed=$BENCH_DIR/speed
  mkdir -p "$speed"
  # Writes DIR/calls.vcf of N records (DIR/labelled.vcf with LABEL fields when
  # a third argument is given) and DIR/ref.fa.
  make_speed_vcf() {
    /usr/bin/python3 - "$@" <<'PY'
import random, sys
out, n = sys.argv[1], int(sys.argv[2])
# "labelled": LABEL fields for training a stand-in model, drawn from their own
# generator so that the records themselves are the unlabelled set's.
labelled = len(sys.argv) > 3
labels = random.Random(6)
name_out = "labelled" if labelled else "calls"
rng = random.Random(5)
contigs = [("s%d" % i, 50_000_040) for i in range(1, 1 + max(1, n * 40 // 50_000_000))]
with open(f"{out}/ref.fa", "w") as fa, open(f"{out}/ref.fa.fai", "w") as fai:
    offset = 0
    for name, length in contigs:
        fa.write(f">{name}\n")
        offset += len(name) + 2
        fai.write(f"{name}\t{length}\t{offset}\t60\t61\n")
        line = ("ACGT" * 15) + "\n"
        fa.write(line * (length // 60))
        offset += length // 60 * 61
with open(f"{out}/{name_out}.vcf", "w") as v:
    v.write("##fileformat=VCFv4.2\n##KestrovaModelID=bench-germline-1\n")
    for name, length in contigs:
        v.write(f"##contig=<ID={name},length={length}>\n")
    for key in ("AC", "DP", "FS", "MQ", "MQRankSum", "QD", "SOR", "ReadPosRankSum", "MLEAF"):
        v.write(f'##INFO=<ID={key},Number=.,Type=Float,Description="x">\n')
    v.write('##INFO=<ID=DB,Number=0,Type=Flag,Description="x">\n')
    if labelled:
        v.write('##INFO=<ID=LABEL,Number=1,Type=Integer,Description="x">\n')
    for key, number in (("GT", "1"), ("AD", "R"), ("DP", "1"), ("GQ", "1"), ("PL", "G")):
        v.write(f'##FORMAT=<ID={key},Number={number},Type={"String" if key == "GT" else "Integer"},Description="x">\n')
    v.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n")
    per = n // len(contigs)
    for name, length in contigs:
        pos = 100
        for i in range(per):
            pos += rng.randint(1, 70)
            base = "ACGT"[(pos - 1) % 4]
            kind = rng.random()
            if kind < 0.85:
                ref, alt = base, "ACGT"[(pos) % 4]
            elif kind < 0.93:
                ref, alt = base, base + "ACGT"[pos % 4] * rng.randint(1, 4)
            else:
                ref, alt = base + "ACGT"[pos % 4] + "ACGT"[(pos + 1) % 4], base
            dp = rng.randint(10, 60)
            a = rng.randint(0, dp)
            gt = "1/1" if a > dp * 0.8 else "0/1"
            qual, fs, mq = rng.uniform(10, 2000), rng.uniform(0, 40), rng.uniform(30, 60)
            mqrs, qd, rprs, sor = rng.uniform(-3, 3), rng.uniform(1, 35), rng.uniform(-3, 3), rng.uniform(0, 4)
            gq, pl = rng.randint(1, 99), (rng.randint(0, 900), rng.randint(0, 90), rng.randint(0, 900))
            label = ""
            if labelled:
                # Mostly learnable, with some noise, so the trees keep splitting.
                k = 0 if qd < 6 or fs > 30 or mq < 35 else (2 if gt == "1/1" else 1)
                if labels.random() < 0.1:
                    k = labels.randint(0, 3)
                label = f";LABEL={k}"
            v.write(f"{name}\t{pos}\t.\t{ref}\t{alt}\t{qual:.2f}\tPASS\tAC={2 if gt == '1/1' else 1};"
                    f"DP={dp};FS={fs:.3f};MLEAF={'1.00' if gt == '1/1' else '0.500'};MQ={mq:.2f};"
                    f"MQRankSum={mqrs:.3f};QD={qd:.2f};ReadPosRankSum={rprs:.3f};"
                    f"SOR={sor:.3f}{label}\tGT:AD:DP:GQ:PL\t{gt}:{dp - a},{a}:{dp}:{gq}:"
                    f"{pl[0]},{pl[1]},{pl[2]}\n")
PY
  }
  if [[ ! -s $speed/calls.vcf.gz.tbi ]]; then
    make_speed_vcf "$speed" "$RECORDS"
    bgzip -f -@ "$THREADS" "$speed/calls.vcf" && tabix -f -p vcf "$speed/calls.vcf.gz"
  fi
  model=${MODEL:-$BENCH_DIR/run$MB/germline.model}
  if [[ ! -s $model && -n ${SKIP_ACCURACY:-} && -z ${MODEL:-} ]]; then
    # Without the accuracy part's model: a stand-in of STANDIN_TREES
    # iterations trained in labelled-input mode on records made like the timed
    # ones, so the apply timing needs no simulated set.
    model=$speed/standin.model
    if [[ ! -s $model ]]; then
      mkdir -p "$speed/lab"
      make_speed_vcf "$speed/lab" 200000 labelled
      bgzip -f "$speed/lab/labelled.vcf" && tabix -f -p vcf "$speed/lab/labelled.vcf.gz"
      echo '{"model_ID": "bench-germline-1", "algo_name": "Germalyx", "algo_param": ""}' > "$speed/lab/stencil.json"
      "$K" -r "$speed/lab/ref.fa" --passthru --algo DNAModelTrain --param "$speed/lab/stencil.json" \
        "$speed/lab/stencil.model" 2>"$speed/lab/package.log"
      trees=${STANDIN_TREES:-300}
      echo "{\"num_trees\": $trees, \"early_stopping_round\": $trees}" > "$speed/lab/hyper.json"
      "$K" -t "$THREADS" -r "$speed/lab/ref.fa" --algo DNAModelTrain --vcf "$speed/lab/labelled.vcf.gz" \
        --model "$speed/lab/stencil.model" --hyper_param "$speed/lab/hyper.json" "$model" 2>"$speed/lab/train.log"
    fi
  fi
  [[ -s $model ]] || { echo "run_dnamodel: no trained model $model (run without SKIP_ACCURACY first, or set MODEL)" >&2; exit 1; }
  echo "records $(zcat "$speed/calls.vcf.gz" | grep -vc '^#')"
  t0=$(now)
  bcftools query -f '%QUAL\t%INFO/AC\t%INFO/DP\t%INFO/FS\t%INFO/MQ\t%INFO/MQRankSum\t%INFO/QD\t%INFO/SOR\t%INFO/MLEAF[\t%GT\t%AD\t%DP\t%GQ\t%PL]\n' \
    "$speed/calls.vcf.gz" > /dev/null
  floor=$(since "$t0")
  echo "bcftools query (I/O floor): $floor s"
  t0=$(now)
  "$K" -t "$THREADS" -r "$speed/ref.fa" --algo DNAModelApply -m "$model" -v "$speed/calls.vcf.gz" "$speed/out8.vcf.gz" 2>/dev/null
  t8=$(since "$t0")
  echo "DNAModelApply -t $THREADS: $t8 s, ratio to the floor $(ratio "$t8" "$floor") (at most 3)"
  t0=$(now)
  "$K" -t 1 -r "$speed/ref.fa" --algo DNAModelApply -m "$model" -v "$speed/calls.vcf.gz" "$speed/out1.vcf.gz" 2>/dev/null
  t1=$(since "$t0")
  echo "DNAModelApply -t 1: $t1 s, speed-up -t $THREADS over -t 1 $(ratio "$t1" "$t8") (at least 5)"
  if cmp -s <(bcftools view -H "$speed/out1.vcf.gz") <(bcftools view -H "$speed/out8.vcf.gz"); then
    echo "outputs at -t 1 and -t $THREADS agree"
  else
    echo "outputs at -t 1 and -t $THREADS DIFFER"
  fi
fi
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
