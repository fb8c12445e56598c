#!/usr/bin/env bash
# Times Realigner at THREADS threads (default 8) and at 1 thread against a
# plain sorted copy of the same BAM (samtools view -@THREADS -b, then samtools
# index: the floor of any BAM rewrite), on a simulation of about MB Mb
# (default 20) at 30x with planted indels (bench/make_sim_bam.sh random:MB,
# INDEL_RATE 0.002, MAX_INDEL 30, READ_LENGTH 100), made once under
# BENCH_DIR (default ${TMPDIR:-/tmp}/kestrova-realign-bench) and reused.
# Prints the times, the ratio to the copy (target 1.5 or below), the speed-up
# from 1 to THREADS threads (target 6 or above), and targets cleaned per
# second: the targets that an untimed run with dbglevel 4 lists, over the
# time at THREADS threads.
# Run by hand after a build: bench/run_realigner.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
MB=${MB:-20}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-realign-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_realigner: build $K first (scripts/build)" >&2; exit 1; }
INDEL_RATE=0.002 MAX_INDEL=30 READ_LENGTH=100 THREADS=$THREADS bench/make_sim_bam.sh "$BENCH_DIR" "random:$MB"
in=$BENCH_DIR/sim.bam
out=$(mktemp -d "${TMPDIR:-/tmp}/run_realigner.XXXXXX")
trap 'rm -rf "$out"' EXIT
source bench/seconds.sh

cat "$in" >/dev/null
copy=$(seconds sh -c "samtools view -@$THREADS -b -o '$out/copy.bam' '$in' && samtools index '$out/copy.bam'")
many=$(seconds "$K" -t "$THREADS" -r "$BENCH_DIR/ref.fa" -i "$in" --temp_dir "$out" --algo Realigner "$out/many.bam" \
  2>"$out/many.log")
one=$(seconds "$K" -t 1 -r "$BENCH_DIR/ref.fa" -i "$in" --temp_dir "$out" --algo Realigner "$out/one.bam" \
  2>"$out/one.log")
[[ -s $out/many.bam && -s $out/one.bam ]] || { tail "$out/many.log" "$out/one.log" >&2; exit 1; }
# Realigned reads carry OC; dbglevel 4 lists every target taken for cleaning.
realigned=$(samtools view "$out/many.bam" | grep -c 'OC:Z:' || true)
targets=$(dbglevel=4 "$K" -t "$THREADS" -r "$BENCH_DIR/ref.fa" -i "$in" --temp_dir "$out" --algo Realigner \
  "$out/listed.bam" 2>&1 >/dev/null | grep -c '^target ' || true)
echo "input: $in ($(stat -c %s "$in") bytes); load: $(uptime | sed 's/.*load average: //')"
printf '%-50s %10s\n' run seconds
printf '%-50s %10.2f\n' "samtools view -b + index, $THREADS threads" "$copy"
printf '%-50s %10.2f\n' "kestrova Realigner, $THREADS threads" "$many"
printf '%-50s %10.2f\n' "kestrova Realigner, 1 thread" "$one"
awk -v a="$many" -v b="$copy" 'BEGIN { printf "ratio ours/copy: %.3f (target 1.5 or below)\n", a / b }'
awk -v a="$one" -v b="$many" 'BEGIN { printf "speed-up 1 -> '"$THREADS"' threads: %.2f (target 6 or above)\n", a / b }'
awk -v n="$targets" -v r="$realigned" -v t="$many" \
  'BEGIN { printf "targets cleaned per second: %.0f (%d targets); realigned reads per second: %.0f\n", n / t, n, r / t }'
