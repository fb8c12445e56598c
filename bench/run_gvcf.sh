#!/usr/bin/env bash
# What gVCF mode costs over variant mode: the Haplotyper on the hard simulated
# set (bench/make_hard_sim.sh, MB Mb, default 3, made once under BENCH_DIR,
# default ${TMPDIR:-/tmp}/kestrova-haplotyper-bench, as bench/run_haplotyper.sh
# makes it) at THREADS threads (default 1), to a VCF and to a gVCF, in REPS
# rounds (default 3); prints the median wall and CPU time of each and the
# gVCF / VCF ratio of the median CPU times (target: at most 1.15), with the
# timers that gVCF mode adds (calc_inactive, call_region, clip_region) and the
# load average. With BASE=other/kestrova each round runs that binary's two
# modes too, interleaved with ours, for a before/after figure: on a shared
# host the CPU time of one binary moves by a fifth from run to run, so
# back-to-back blocks of runs would compare two different machines.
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

cat "$bam" "$ref" >/dev/null  # warm the page cache
mb=$(awk '{ n += $2 } END { printf "%.3f", n / 1e6 }' "$ref.fai")
echo "input: $bam ($mb Mb), $THREADS thread(s), median of $REPS; load average at start $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-30s %9s %9s %9s %9s %9s %9s\n' "binary" "VCF wall" "VCF cpu" "gVCF wall" "gVCF cpu" "cpu ratio" "gVCF+"
# One run of a binary in a mode: appends "wall cpu" to $out/<label>.<mode>;
# the timer report of the last gVCF run stays in $out/log_<label>.
run() {  # label, binary, mode
  local args=() log=/dev/null
  [[ $3 == gvcf ]] && args=(--emit_mode gvcf) log=$out/log_$1
  /usr/bin/time -f "%e %U %S" -o "$out/time" "$2" -t "$THREADS" -r "$ref" -i "$bam" --algo Haplotyper "${args[@]}" \
    "$out/$1.$3.vcf.gz" 2>"$log" || { echo "run_gvcf: $2 failed ($3)" >&2; exit 1; }
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$out/time" >>"$out/$1.$3"
}
for ((i = 0; i < REPS; ++i)); do
  for label in ${BASE:+before} ours; do
    bin=$K
    [[ $label == before ]] && bin=$BASE
    run "$label" "$bin" vcf
    run "$label" "$bin" gvcf
  done
done
median() {  # file, column
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
for label in ${BASE:+before} ours; do
  awk -v l="$label" -v vw="$(median "$out/$label.vcf" 1)" -v vc="$(median "$out/$label.vcf" 2)" \
      -v gw="$(median "$out/$label.gvcf" 1)" -v gc="$(median "$out/$label.gvcf" 2)" \
    'BEGIN { printf "%-30s %9.2f %9.2f %9.2f %9.2f %9.3f %9.2f\n", l, vw, vc, gw, gc, gc / vc, gc - vc }'
done
echo "load average at end $(cut -d' ' -f1-3 /proc/loadavg); target: gVCF CPU at most 1.15x the VCF's"
for label in ${BASE:+before} ours; do
  awk -v l="$label" '$1 ~ /^(calc_inactive|call_region|clip_region|overall):$/ { t = t sprintf("  %s %.2f s", $1, $4 + $6) }
    END { print "timers of the " l " gVCF run (CPU):" t }' "$out/log_$label"
done
