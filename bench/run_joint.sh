#!/usr/bin/env bash
# Two timings of joint calling, ours beside bcftools, each with the load
# average.
#
# The joint genotyper alone (SIZES, default "10 50"; SIZES="" skips it):
# DARAreded against bcftools merge -g | bcftools call -mv on simulated cohorts
# of 10 and 50 gVCFs over J1 + J2 bases (default 80000 + 20000), with THREADS
# threads (default 8), checking that both call the same positions. bcftools
# call needs the QS sums its own pileup writes: a filter adds them between the
# two steps (timed with the peer). The cohorts are made by the test fixture's
# script.
#
# The joint pipeline from BAMs (PIPELINE=0 skips it): SAMPLES samples (default
# 3) of the hard simulated set (bench/make_hard_sim.sh, MB Mb, default 3: one
# genome and truth, each sample read with its own simulator seed and named
# sN), made once under BENCH_DIR (default
# ${TMPDIR:-/tmp}/kestrova-joint-bench). Ours: the Haplotyper to a gVCF per
# sample, then DARAreded over the gVCFs; the peer: bcftools mpileup over every
# BAM | bcftools call -mv. At one thread each runs whole; at THREADS threads
# ours runs each step with -t THREADS and the peer runs as region pieces
# (PIECES per thread, default 4, cut evenly over the contigs) THREADS at a
# time through xargs -P, then bcftools concat. Wall and CPU time of the whole
# pipeline (every process counted), and the pipeline's wall time over the
# peer's (target at THREADS threads: at most 1).
# Run by hand after a build: bench/run_joint.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SIZES=${SIZES-"10 50"}
J1=${J1:-80000}
J2=${J2:-20000}
THREADS=${THREADS:-8}
PIPELINE=${PIPELINE:-1}
SAMPLES=${SAMPLES:-3}
MB=${MB:-3}
PIECES=${PIECES:-4}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-joint-bench}
BIN=$(cd "$(dirname "$BUILD_DIR/kestrova")" && pwd)/kestrova
SCRIPTS=tests/data/algo/vcall/joint
[[ -x $BIN ]] || { echo "run_joint: build $BIN first (scripts/build)" >&2; exit 1; }
for tool in bgzip tabix bcftools samtools python3; do
  command -v $tool >/dev/null || { echo "run_joint: $tool not found (scripts/setup)" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/run_joint.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

source bench/seconds.sh

[[ -n $SIZES ]] && printf '%-34s %10s %10s %8s   (load average %s)\n' "cohort" "ours (s)" "peer (s)" "ratio" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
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

[[ $PIPELINE == 1 ]] || exit 0
# The samples: the first makes the genome and truth, the others read the same
# truth with their own seeds (make_hard_sim.sh keeps an existing ref.fa and
# truth.vcf); each BAM's sample is renamed sN.
bams=()
for i in $(seq 1 "$SAMPLES"); do
  d=$BENCH_DIR/s$i
  if [[ ! -s $d/s$i.bam.bai ]]; then
    mkdir -p "$d"
    if [[ $i -gt 1 ]]; then
      for f in "$BENCH_DIR"/s1/ref.fa*; do ln -sf "$f" "$d/"; done
      gzip -dc "$BENCH_DIR/s1/truth.vcf.gz" > "$d/truth.vcf"
    fi
    MB=$MB SEED=$((10 + i)) bench/make_hard_sim.sh "$d" >/dev/null
    samtools view -H "$d/sim.bam" | sed "s/SM:sim/SM:s$i/" | samtools reheader - "$d/sim.bam" > "$d/s$i.bam"
    samtools index "$d/s$i.bam"
  fi
  bams+=("$d/s$i.bam")
done
ref=$BENCH_DIR/s1/ref.fa
work=$tmp/pipeline
mkdir -p "$work"
cat "${bams[@]}" "$ref" >/dev/null  # warm the page cache

ours() {  # threads
  local line="" vs="" i
  for i in $(seq 1 "$SAMPLES"); do
    line+="'$BIN' -t $1 -r '$ref' -i '${bams[$((i - 1))]}' --algo Haplotyper --emit_mode gvcf '$work/s$i.g.vcf.gz' 2>/dev/null && "
    vs+=" -v '$work/s$i.g.vcf.gz'"
  done
  echo "$line'$BIN' -t $1 -r '$ref' --algo DARAreded$vs '$work/ours$1.vcf.gz' 2>/dev/null"
}
# The region pieces: PIECES x THREADS, cut evenly over the contigs' bases.
awk -v n=$((PIECES * THREADS)) '{ len[NR] = $2; name[NR] = $1; total += $2 }
  END { step = int((total + n - 1) / n)
        for (c = 1; c <= NR; ++c) for (s = 0; s < len[c]; s += step)
          printf "%s:%d-%d\n", name[c], s + 1, (s + step < len[c] ? s + step : len[c]) }' "$ref.fai" > "$work/regions"
bcf_whole="bcftools mpileup -f '$ref' ${bams[*]} 2>/dev/null | bcftools call -mv -Oz -o '$work/peer1.vcf.gz' 2>/dev/null"
bcf_pieces="mkdir -p '$work/pieces' && nl -ba -w6 -nrz '$work/regions' | xargs -P $THREADS -L 1 sh -c \
  'bcftools mpileup -f \"$ref\" -r \"\$1\" ${bams[*]} 2>/dev/null | bcftools call -mv -Oz -o \"$work/pieces/\$0.vcf.gz\" 2>/dev/null' &&
  bcftools concat -Oz -o '$work/peer$THREADS.vcf.gz' '$work'/pieces/*.vcf.gz 2>/dev/null"

echo
echo "joint pipeline: $SAMPLES BAMs of $(awk '{ n += $2 } END { printf "%.3f", n / 1e6 }' "$ref.fai") Mb" \
  "($(samtools view -c "${bams[0]}") reads in the first); load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-62s %9s %9s\n' "run" "wall s" "cpu s"
row() { printf '%-62s %9.2f %9.2f\n' "$1" "${2%% *}" "${2##* }"; }
o1=$(best_wall_cpu "$(ours 1)" 1 "$tmp/time")
row "ours, 1 thread: Haplotyper gVCF x $SAMPLES, DARAreded" "$o1"
p1=$(best_wall_cpu "$bcf_whole" 1 "$tmp/time")
row "bcftools mpileup | call -mv, 1 thread" "$p1"
on=$(best_wall_cpu "$(ours "$THREADS")" 1 "$tmp/time")
row "ours, -t $THREADS" "$on"
pn=$(best_wall_cpu "$bcf_pieces" 1 "$tmp/time")
row "bcftools, $(wc -l < "$work/regions") region pieces, $THREADS at a time, concat" "$pn"
awk -v o1="${o1%% *}" -v p1="${p1%% *}" -v on="${on%% *}" -v pn="${pn%% *}" -v oc="${on##* }" -v t="$THREADS" 'BEGIN {
  printf "ours / bcftools by wall time: %.2f at 1 thread, %.2f at %d threads (target: at most 1)\n", o1 / p1, on / pn, t
  printf "ours at %d threads: %.2fx faster than at 1 thread, CPU / wall %.2f\n", t, o1 / on, oc / on }'
echo "load average at end $(cut -d' ' -f1-3 /proc/loadavg)"
cmp -s <(bcftools view -H "$work/ours1.vcf.gz") <(bcftools view -H "$work/ours$THREADS.vcf.gz") ||
  echo "run_joint: -t 1 and -t $THREADS joint outputs differ" >&2
