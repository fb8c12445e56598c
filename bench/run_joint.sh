#!/usr/bin/env bash
# Times the joint genotyper (DARAreded) against bcftools merge -g | bcftools
# call -mv on simulated cohorts of 10 and 50 gVCFs (SIZES, default "10 50")
# over J1 + J2 bases (default 80000 + 20000), with THREADS threads (default
# 8), and checks that both call the same positions. bcftools call needs the
# QS sums its own pileup writes: a filter adds them between the two steps
# (timed with the peer). The cohorts are made by the test fixture's script.
# Run by hand after a build: bench/run_joint.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SIZES=${SIZES:-"10 50"}
J1=${J1:-80000}
J2=${J2:-20000}
THREADS=${THREADS:-8}
BIN=$BUILD_DIR/kestrova
SCRIPTS=tests/data/algo/vcall/joint
[[ -x $BIN ]] || { echo "run_joint: build $BIN first (scripts/build)" >&2; exit 1; }
for tool in bgzip tabix bcftools samtools python3; do
  command -v $tool >/dev/null || { echo "run_joint: $tool not found (scripts/setup)" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/run_joint.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

source bench/seconds.sh

printf '%-34s %10s %10s %8s\n' "cohort" "ours (s)" "peer (s)" "ratio"
for n in $SIZES; do
  dir=$tmp/n$n
  python3 $SCRIPTS/make_joint_fixture.py "$dir" "$n" "$J1" "$J2"
  inputs=()
  for i in $(seq 1 "$n"); do inputs+=("$dir/S$i.g.vcf.gz"); done
  vs=()
  for f in "${inputs[@]}"; do vs+=(-v "$f"); done
  ours=$(seconds sh -c "'$BIN' -t $THREADS -r '$dir/ref.fa' --algo DARAreded ${vs[*]} '$dir/ours.vcf.gz' 2>/dev/null")
  theirs=$(seconds sh -c "bcftools merge --threads $THREADS -g '$dir/ref.fa' ${inputs[*]} | python3 $SCRIPTS/gvcf_add_qs.py |
                          bcftools call -mv -Oz -o '$dir/peer.vcf.gz' 2>/dev/null")
  printf '%-34s %10.2f %10.2f %8.2f\n' "$n gVCFs, $THREADS threads" "$ours" "$theirs" \
    "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", a / b }')"
  cmp -s <(bcftools query -f '%CHROM:%POS\n' "$dir/ours.vcf.gz") \
         <(bcftools query -f '%CHROM:%POS\n' "$dir/peer.vcf.gz" | uniq) ||
    echo "  positions differ: $(diff <(bcftools query -f '%CHROM:%POS\n' "$dir/ours.vcf.gz") \
                                      <(bcftools query -f '%CHROM:%POS\n' "$dir/peer.vcf.gz" | uniq) | grep -c '^[<>]') lines"
done
