#!/usr/bin/env bash
# Times TNcnv's het-site pileup on an exome-like tumor-normal pair at DEPTH
# (default 100) made by tests/data/algo/cnv/make_exome_normals.py (two
# samples written at their true places: s01 stands for the normal, s02 for
# the tumor; TARGETS targets, default 4000, on 4 contigs of 2 Mb), made once
# under BENCH_DIR (default ${TMPDIR:-/tmp}/kestrova-tncnv-bench) and reused.
# Compares against `samtools mpileup` with the same filters over both BAMs
# (single-threaded). Targets: ours at THREADS (8) at most 0.25x samtools'
# time, and at least 6x faster at THREADS than at 1 thread. The targets are
# about the pileup: its seconds are the run's wall time less the
# single-threaded modelling at close (the run's "tncnv::model" timer line on
# stderr); the whole run's figures are printed beside them.
# The -t 1 and -t THREADS runs alternate, RUNS (1) pairs, each pair printed
# with the load of its moment; the summary gives the fewest seconds of each
# side and, beside their ratio, the median of the pairs' own ratios (on a
# shared machine the load moves between a batch of -t 1 runs and a batch of
# -t THREADS runs). The inputs are read once before the timed runs: pages of
# a file left alone for a minute may have been dropped from the page cache,
# and the first run would wait for the disk.
# Prints the load average beside the figures: under load they are indicative.
# Run by hand after a build: bench/run_tncnv_pileup.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
DEPTH=${DEPTH:-100}
TARGETS=${TARGETS:-4000}
RUNS=${RUNS:-1}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-tncnv-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_tncnv_pileup: build $K first (scripts/build)" >&2; exit 1; }
command -v samtools >/dev/null || { echo "run_tncnv_pileup: samtools not found (scripts/setup)" >&2; exit 1; }

sim=$BENCH_DIR/pair_${DEPTH}_$TARGETS
if [[ ! -s $sim/s02.bam.bai ]]; then
  rm -rf "$sim"
  /usr/bin/python3 tests/data/algo/cnv/make_exome_normals.py "$sim" --contigs 4 --contig_len 2000000 \
    --targets "$TARGETS" --samples 2 --depth "$DEPTH" --gain_sample -1 --direct --threads "$THREADS" >&2
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/run_tncnv_pileup.XXXXXX")
trap 'rm -rf "$out"' EXIT
source bench/seconds.sh

# The tumor's tangent normals (all 1) and one neutral segment per contig.
awk 'BEGIN { print "contig\tstart\tstop\tname\ts02" } { print $1 "\t" $2 + 1 "\t" $3 "\t" $4 "\t1.0" }' \
  "$sim/targets.bed" >"$out/tn.tsv"
awk 'BEGIN { print "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call" }
     $1 != c { if (c != "") print "s02\t" c "\t" s "\t" e "\t" n "\t0.000000\t0"; c = $1; s = $2 + 1; n = 0 }
     { e = $3; n++ }
     END { print "s02\t" c "\t" s "\t" e "\t" n "\t0.000000\t0" }' "$sim/targets.bed" >"$out/seg.tsv"

ours() {
  "$K" -t "$1" -r "$sim/ref.fa" -i "$sim/s01.bam" -i "$sim/s02.bam" --interval "$sim/targets.bed" \
    --algo TNcnv --tumor_sample s02 --normal_sample s01 --tan_normal "$out/tn.tsv" --cnv "$out/seg.tsv" \
    "$out/out_$1" >/dev/null 2>"$out/err_$1"
}
# One timed run: "whole pileup" wall seconds, the pileup being the whole run
# less the modelling.
ours_timed() {
  local w m
  w=$(seconds ours "$1")
  m=$(awk '$1 == "tncnv::model:" { print $8 }' "$out/err_$1")
  [[ -n $m ]] || { echo "run_tncnv_pileup: no tncnv::model timer in the run's report" >&2; exit 1; }
  awk -v w="$w" -v m="$m" 'BEGIN { printf "%.3f %.3f", w, w - m }'
}
peer() {
  samtools mpileup -B -x -d 0 -q 30 -Q 20 --ff UNMAP,SECONDARY,QCFAIL,DUP,SUPPLEMENTARY \
    -l "$sim/targets.bed" -f "$sim/ref.fa" "$sim/s01.bam" "$sim/s02.bam" >/dev/null 2>&1
}

cat "$sim/s01.bam" "$sim/s02.bam" "$sim"/*.bai "$sim/ref.fa" "$K" >/dev/null
for ((i = 0; i < RUNS; i++)); do
  one=$(ours_timed 1)
  many=$(ours_timed "$THREADS")
  read -r a b <<<"$one"
  read -r c d <<<"$many"
  echo "$a $b $c $d" >>"$out/pairs"
  printf "pair %d: pileup -t1 %s s, -t%d %s s (%.2fx); whole %s / %s s; load %s\n" "$((i + 1))" "$b" "$THREADS" "$d" \
    "$(awk -v a="$b" -v b="$d" 'BEGIN { print a / b }')" "$a" "$c" "$(cut -d' ' -f1-3 /proc/loadavg)"
done
read -r w1 t1 wn tn <<<"$(awk 'NR == 1 || $1 < w1 { w1 = $1 } NR == 1 || $2 < t1 { t1 = $2 }
  NR == 1 || $3 < wn { wn = $3 } NR == 1 || $4 < tn { tn = $4 } END { print w1, t1, wn, tn }' "$out/pairs")"
median=$(awk '{ print $2 / $4 }' "$out/pairs" | sort -g | awk '{ r[NR] = $1 }
  END { printf "%.2f", NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }')
cmp -s "$out/out_1_normal.het" "$out/out_${THREADS}_normal.het" || echo "WARNING: -t 1 and -t $THREADS differ" >&2
tp=$(best_of peer)
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "het sites: $(($(wc -l <"$out/out_1_normal.het") - 1)) normal, $(wc -l <"$out/out_1_tumor.het") tumor"
printf "%-28s %10s %10s %10s\n" "" "ours -t1" "ours -t$THREADS" "samtools"
printf "%-28s %10s %10s %10s\n" "pileup seconds" "$t1" "$tn" "$tp"
printf "%-28s %10s %10s\n" "whole-run seconds" "$w1" "$wn"
awk -v a="$tn" -v p="$tp" -v o="$t1" -v t="$THREADS" -v wa="$wn" -v wo="$w1" -v m="$median" 'BEGIN {
  printf "pileup ratio ours -t%d / samtools:  %.3f (target <= 0.25)\n", t, a / p
  printf "pileup speed-up -t1 / -t%d:         %.2f (target >= 6); median of the pairs %s\n", t, o / a, m
  printf "whole-run ratio -t%d / samtools:    %.3f\n", t, wa / p
  printf "whole-run speed-up -t1 / -t%d:      %.2f\n", t, wo / wa }'
