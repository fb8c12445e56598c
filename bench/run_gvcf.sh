#!/usr/bin/env bash
# What gVCF mode costs over variant mode: the Haplotyper on the hard simulated
# set (bench/make_hard_sim.sh, MB Mb, default 3, made once under BENCH_DIR,
# default ${TMPDIR:-/tmp}/kestrova-haplotyper-bench, as bench/run_haplotyper.sh
# makes it) at THREADS threads (default 1), to a VCF and to a gVCF, each run
# REPS times (default 3) and the fastest kept; prints wall and CPU time and the
# gVCF / VCF ratio of CPU time (target: at most 1.15), with the timers that
# gVCF mode adds (calc_inactive, call_region, clip_region) and the load
# average. With BASE=other/kestrova the same runs of that binary go first, back
# to back, for a before/after figure.
# Run by hand after a build: bench/run_gvcf.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-1}
REPS=${REPS:-3}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-haplotyper-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_gvcf: build $K first (scripts/build)" >&2; exit 1; }
[[ -z ${BASE:-} || -x $BASE ]] || { echo "run_gvcf: BASE=$BASE is not an executable" >&2; exit 1; }
bench/make_hard_sim.sh "$BENCH_DIR"
ref=$BENCH_DIR/ref.fa bam=$BENCH_DIR/sim.bam
out=$(mktemp -d "${TMPDIR:-/tmp}/run_gvcf.XXXXXX")
trap 'rm -rf "$out"' EXIT

source bench/seconds.sh
cat "$bam" "$ref" >/dev/null  # warm the page cache
mb=$(awk '{ n += $2 } END { printf "%.3f", n / 1e6 }' "$ref.fai")
echo "input: $bam ($mb Mb), $THREADS thread(s), fastest of $REPS; load average at start $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-30s %9s %9s %9s %9s %9s %9s\n' "binary" "VCF wall" "VCF cpu" "gVCF wall" "gVCF cpu" "cpu ratio" "gVCF+"
# Times one binary in both modes; the timer report of its last gVCF run stays in $out/log_<label>.
both() {  # label, binary
  local v g
  v=$(best_wall_cpu "'$2' -t $THREADS -r '$ref' -i '$bam' --algo Haplotyper '$out/$1.vcf.gz' 2>/dev/null" "$REPS" "$out/time")
  g=$(best_wall_cpu "'$2' -t $THREADS -r '$ref' -i '$bam' --algo Haplotyper --emit_mode gvcf '$out/$1.g.vcf.gz' \
                     2>'$out/log_$1'" "$REPS" "$out/time")
  awk -v l="$1" -v vw="${v%% *}" -v vc="${v##* }" -v gw="${g%% *}" -v gc="${g##* }" \
    'BEGIN { printf "%-30s %9.2f %9.2f %9.2f %9.2f %9.3f %9.2f\n", l, vw, vc, gw, gc, gc / vc, gc - vc }'
}
[[ -n ${BASE:-} ]] && both before "$BASE"
both ours "$K"
echo "load average at end $(cut -d' ' -f1-3 /proc/loadavg); target: gVCF CPU at most 1.15x the VCF's"
for label in ${BASE:+before} ours; do
  awk -v l="$label" '$1 ~ /^(calc_inactive|call_region|clip_region|overall):$/ { t = t sprintf("  %s %.2f s", $1, $4 + $6) }
    END { print "timers of the " l " gVCF run (CPU):" t }' "$out/log_$label"
done
