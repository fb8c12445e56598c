#!/usr/bin/env bash
# The variant quality recalibration (VarCal, then ApplyVarCal), accuracy and speed.
#
# Accuracy: the hard simulated set of MB Mb (default 12; bench/make_hard_sim.sh)
# is called by the Haplotyper with --emit_conf 10 --call_conf 10, so that the
# low-quality tail stays; the resource is a seeded half of the planted truth
# (known, training, truth, prior 15). A SNP model on QD, MQ (--max_mq 60), FS,
# SOR, MQRankSum and ReadPosRankSum and an INDEL model on QD, FS, SOR and
# ReadPosRankSum (--max_gaussians 4) are applied in one ApplyVarCal run at
# sensitivity 99.0, and the PASS records scored with bench/score_calls.sh
# beside three baselines: (a) every emitted call, (b) QUAL >= 30, (c) (b)
# after the usual hard filters (SNPs and indels apart). Targets: the SNP F1
# above every baseline's, the indel F1 not below the best baseline's, and
# 99.0 +- 1.0 % of the calls at planted SNPs left out of the resource PASS.
#
# Speed: RECORDS generated calls (default 5,000,000; bench/make_varcal_calls.py)
# with the six annotations and a resource. Targets: VarCal's collection (the
# "fetch_db" timer, which sums its threads; its elapsed time is the traversal)
# at -t THREADS at most 0.5x the time of bcftools query of the same INFO fields;
# the whole VarCal run at -t THREADS at least 4x faster than at -t 1;
# ApplyVarCal at -t THREADS at most 0.5x the time of the bcftools annotate |
# filter pipeline on the same files.
#
# Inputs are made once under BENCH_DIR (default ${TMPDIR:-/tmp}/kestrova-varcal-bench)
# and reused. SKIP_ACCURACY=1 or SKIP_SPEED=1 leave a half out.
# Run by hand after a build: bench/run_varcal.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
MB=${MB:-12}
RECORDS=${RECORDS:-5000000}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-varcal-bench}
K=$(realpath "$BUILD_DIR/kestrova")
[[ -x $K ]] || { echo "run_varcal: build $K first (scripts/build)" >&2; exit 1; }
out=$(mktemp -d "${TMPDIR:-/tmp}/run_varcal.XXXXXX")
trap 'rm -rf "$out"' EXIT
source bench/seconds.sh
mkdir -p "$BENCH_DIR"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"

snp_ann=(--annotation QD --annotation MQ --annotation FS --annotation SOR --annotation MQRankSum
         --annotation ReadPosRankSum --max_mq 60)
indel_ann=(--annotation QD --annotation FS --annotation SOR --annotation ReadPosRankSum --max_gaussians 4)
param=known=true,training=true,truth=true,prior=15

if [[ -z ${SKIP_ACCURACY:-} ]]; then
  sim=$BENCH_DIR/sim
  MB=$MB bench/make_hard_sim.sh "$sim"
  ref=$sim/ref.fa truth=$sim/truth.vcf.gz calls=$BENCH_DIR/calls.vcf.gz
  [[ -s $calls.tbi ]] || "$K" -t "$THREADS" -r "$ref" -i "$sim/sim.bam" --algo Haplotyper \
    --emit_conf 10 --call_conf 10 "$calls" 2>"$out/hap.log"
  # The resource: a seeded half of the truth; the other half is held out.
  /usr/bin/python3 - "$truth" "$out" <<'PY'
import gzip, random, sys
rng = random.Random(2024)
with gzip.open(sys.argv[1], "rt") as f, open(sys.argv[2] + "/resource.vcf", "w") as r, \
        open(sys.argv[2] + "/heldout.tsv", "w") as h, open(sys.argv[2] + "/heldout_indel.tsv", "w") as i:
    for line in f:
        if line.startswith("#"):
            r.write(line)
            continue
        c = line.split("\t")
        if rng.random() < 0.5:
            r.write(line)
        elif len(c[3]) == 1 and all(len(a) == 1 for a in c[4].split(",")):
            h.write("%s\t%s\n" % (c[0], c[1]))
        else:
            i.write("%s\t%s\n" % (c[0], c[1]))
PY
  bgzip -f "$out/resource.vcf" && tabix -p vcf "$out/resource.vcf.gz"
  for type in SNP INDEL; do
    [[ $type == SNP ]] && ann=("${snp_ann[@]}") || ann=("${indel_ann[@]}")
    "$K" -t "$THREADS" -r "$ref" --algo VarCal -v "$calls" --var_type "$type" --resource "$out/resource.vcf.gz" \
      --resource_param "truth,$param" "${ann[@]}" --tranches_file "$out/$type.tranches" "$out/$type.recal.vcf.gz" \
      2>"$out/varcal_$type.log"
  done
  "$K" -t "$THREADS" -r "$ref" --algo ApplyVarCal -v "$calls" \
    --vqsr_model "var_type=SNP,recal=$out/SNP.recal.vcf.gz,tranches_file=$out/SNP.tranches,sensitivity=99.0" \
    --vqsr_model "var_type=INDEL,recal=$out/INDEL.recal.vcf.gz,tranches_file=$out/INDEL.tranches,sensitivity=99.0" \
    "$out/filtered.vcf.gz" 2>"$out/apply.log"

  bcftools annotate -x FILTER -Oz -o "$out/all.vcf.gz" "$calls"
  bcftools view -i 'QUAL>=30' -Oz -o "$out/q30.vcf.gz" "$out/all.vcf.gz"
  bcftools filter -e 'INFO/QD<2 || INFO/FS>60 || INFO/MQ<40 || INFO/SOR>3 || INFO/MQRankSum<-12.5 || INFO/ReadPosRankSum<-8' \
    -Oz -o "$out/hard_snp.vcf.gz" "$out/q30.vcf.gz"
  bcftools filter -e 'INFO/QD<2 || INFO/FS>200 || INFO/ReadPosRankSum<-20' -Oz -o "$out/hard_indel.vcf.gz" "$out/q30.vcf.gz"
  for set in "filtered:ApplyVarCal 99.0 PASS" "all:(a) every call" "q30:(b) QUAL>=30" \
             "hard_snp:(c) SNP hard filter" "hard_indel:(c) indel hard filter"; do
    bench/score_calls.sh "$ref" "$truth" "$out/${set%%:*}.vcf.gz" "" "${set#*:}" | tee -a "$out/scores"
  done
  awk '$0 ~ /^ApplyVarCal/ && $4 == "snps" { ours = $(NF - 1) }
       $0 ~ /^\((a|b|c)\)/ && $0 ~ / snps / && $0 !~ /indel hard/ { if ($(NF - 1) > best) best = $(NF - 1) }
       END { printf "SNP F1 %.4f, best baseline %.4f: %s\n", ours, best, (ours > best ? "above" : "NOT above") }' \
    "$out/scores"
  awk '$0 ~ /^ApplyVarCal/ && $4 == "indels" { ours = $(NF - 1) }
       $0 ~ /^\((a|b|c)\)/ && $0 ~ / indels / && $0 !~ /SNP hard/ { if ($(NF - 1) > best) best = $(NF - 1) }
       END { printf "indel F1 %.4f, best baseline %.4f: %s\n", ours, best, (ours >= best ? "not below" : "BELOW") }' \
    "$out/scores"
  bcftools query -f '%CHROM\t%POS\t%TYPE\t%FILTER\n' "$out/filtered.vcf.gz" |
    awk 'NR == FNR { held[$1 "\t" $2] = 1; next }
         $3 == "SNP" && (($1 "\t" $2) in held) { n++; if ($4 == "PASS") p++ }
         END { printf "held-out planted SNPs called: %d, PASS %.2f %% (target 99.0 +- 1.0)\n", n, n ? 100 * p / n : 0 }' \
      "$out/heldout.tsv" -
  # Where the held-out shortfall comes from: a call's VQSLOD carries its
  # resource's prior (Phred 15 here, against 2 for other calls), which the
  # held-out calls lack. Pass rates at the 99.0 tranche's minVQSLod of the
  # resource's calls, of the held-out ones, and of the held-out ones given the
  # resource's prior.
  for type in SNP INDEL; do
    [[ $type == SNP ]] && held=$out/heldout.tsv || held=$out/heldout_indel.tsv
    cut=$(awk -F, '$1 == "99.00" { print $6 }' "$out/$type.tranches")
    bcftools query -f '%CHROM\t%POS\t%INFO/VQSLOD\t%INFO/POSITIVE_TRAIN_SITE\n' "$out/$type.recal.vcf.gz" |
      awk -v cut="$cut" -v type="$type" '
        function odds(q) { e = 10 ^ (-q / 10); return log(1 - e) / log(10) - log(e) / log(10) }
        NR == FNR { held[$1 "\t" $2] = 1; next }
        $4 == 1 { t++; if ($3 >= cut) tp++; next }
        ($1 "\t" $2) in held { h++; if ($3 >= cut) hp++; if ($3 + odds(15) - odds(2) >= cut) hs++ }
        END { printf "%s at the 99.0 tranche: resource calls PASS %.2f %% of %d; held-out %.2f %% of %d, %.2f %% with the resource prior\n",
                     type, 100 * tp / t, t, 100 * hp / h, h, 100 * hs / h }' "$held" -
  done
fi

if [[ -z ${SKIP_SPEED:-} ]]; then
  gen=$BENCH_DIR/generated
  [[ -s $gen/resource.vcf.gz.tbi ]] || /usr/bin/python3 bench/make_varcal_calls.py "$gen" "$RECORDS"
  ref=$gen/ref.fa calls=$gen/calls.vcf.gz
  cat "$calls" "$gen/resource.vcf.gz" >/dev/null  # warm the page cache
  varcal() {  # threads, output stem
    "$K" -t "$1" -r "$ref" --algo VarCal -v "$calls" --resource "$gen/resource.vcf.gz" --resource_param "r,$param" \
      "${snp_ann[@]}" --tranches_file "$out/$2.tranches" "$out/$2.recal.vcf.gz" 2>"$out/$2.log"
  }
  query=$(seconds bash -c "bcftools query -f '%INFO/QD\t%INFO/MQ\t%INFO/FS\t%INFO/SOR\t%INFO/MQRankSum\t%INFO/ReadPosRankSum\n' '$calls' >/dev/null")
  many=$(seconds varcal "$THREADS" many)
  one=$(seconds varcal 1 one)
  # The timer adds up every thread's scopes; the collection's elapsed time at
  # -t THREADS is the traversal (the "execute" phase), which is all it does.
  fetch=$(awk '$1 == "fetch_db:" { print $(NF - 1) }' "$out/many.log")
  traversal=$(awk '$1 == "execute:" { print $(NF - 1) }' "$out/many.log")
  printf 'bcftools query of the six fields: %s s; VarCal fetch_db at -t %d: %s s summed over threads (%.2f s per thread)\n' \
    "$query" "$THREADS" "$fetch" "$(awk -v a="$fetch" -v t="$THREADS" 'BEGIN { print a / t }')"
  printf 'VarCal collection (traversal) at -t %d: %s s elapsed; ratio to bcftools query %.2f (target <= 0.5)\n' \
    "$THREADS" "$traversal" "$(awk -v a="$traversal" -v b="$query" 'BEGIN { print a / b }')"
  printf 'VarCal -t 1: %s s; -t %d: %s s; speed-up %.2fx (target >= 4)\n' "$one" "$THREADS" "$many" \
    "$(awk -v a="$one" -v b="$many" 'BEGIN { print a / b }')"
  bcftools query -f '%CHROM\t%POS\t%INFO/END\t%INFO/VQSLOD\t%INFO/culprit\n' "$out/many.recal.vcf.gz" | bgzip >"$out/ann.tab.gz"
  tabix -s1 -b2 -e3 "$out/ann.tab.gz"
  printf '##INFO=<ID=VQSLOD,Number=1,Type=Float,Description="VQSLOD">\n##INFO=<ID=culprit,Number=1,Type=String,Description="culprit">\n' >"$out/hdr.txt"
  pipeline=$(seconds bash -c "bcftools annotate -a '$out/ann.tab.gz' -c CHROM,FROM,TO,VQSLOD,culprit -h '$out/hdr.txt' '$calls' |
    bcftools filter -m+ -s LOW_VQSLOD -e 'INFO/VQSLOD<0' -Oz -o '$out/peer.vcf.gz'")
  apply=$(seconds "$K" -t "$THREADS" -r "$ref" --algo ApplyVarCal -v "$calls" --recal "$out/many.recal.vcf.gz" \
    --tranches_file "$out/many.tranches" "$out/applied.vcf.gz" 2>"$out/apply_speed.log")
  printf 'bcftools annotate | filter: %s s; ApplyVarCal -t %d: %s s; ratio %.2f (target <= 0.5)\n' \
    "$pipeline" "$THREADS" "$apply" "$(awk -v a="$apply" -v b="$pipeline" 'BEGIN { print a / b }')"
fi
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
