#!/usr/bin/env bash
# Times runs on a tiny input, where start-up, the phase hand-overs and the
# shut-down weigh most: READS reads (default 5000) drawn with `samtools view -s`
# from SRC (default: the hard simulated set of bench/make_hard_sim.sh, made once
# under ${TMPDIR:-/tmp}/kestrova-haplotyper-bench as run_haplotyper.sh makes it, with
# its ref.fa beside it) and indexed, made once under BENCH_DIR (default
# ${TMPDIR:-/tmp}/kestrova-tiny-bench). At 1 and THREADS threads (default 8):
#   kestrova --algo ReadWriter    against  samtools view -@N -b
#   kestrova --algo QualityYield  against  samtools view -@N -c
# Each figure is the fastest of REPS runs (default 10) as wall and CPU seconds;
# prints ours beside samtools, the ratio of wall times (target: at most 1.2),
# and the load average before and after. Checks that our copy holds the input's records.
# Run by hand after a build: bench/run_tiny.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
READS=${READS:-5000}
REPS=${REPS:-10}
if [[ -z ${SRC:-} ]]; then
  bench/make_hard_sim.sh "${TMPDIR:-/tmp}/kestrova-haplotyper-bench"
  SRC=${TMPDIR:-/tmp}/kestrova-haplotyper-bench/sim.bam
fi
REF=${REF:-$(dirname "$SRC")/ref.fa}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-tiny-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_tiny: build $K first (scripts/build)" >&2; exit 1; }
command -v samtools >/dev/null || { echo "run_tiny: samtools not found (scripts/setup)" >&2; exit 1; }
[[ -s $SRC && -s $REF.fai ]] || { echo "run_tiny: need $SRC and $REF with its .fai (bench/make_hard_sim.sh)" >&2; exit 1; }

mkdir -p "$BENCH_DIR"
out=$(mktemp -d "${TMPDIR:-/tmp}/run_tiny.XXXXXX")
trap 'rm -rf "$out"' EXIT

in=$BENCH_DIR/tiny_$READS.bam
if [[ ! -s $in.bai ]]; then
  echo "drawing $in ..." >&2
  total=$(samtools idxstats "$SRC" | awk '{n += $3 + $4} END {print n}')
  fraction=$(awk -v r="$READS" -v t="$total" 'BEGIN { f = r / t; if (f >= 1) f = 0.999999; printf "%.6f", f }')
  samtools view -s "11${fraction#0}" -b -o "$in" "$SRC"
  samtools index "$in"
fi
reads=$(samtools idxstats "$in" | awk '{n += $3 + $4} END {print n}')
cat "$in" "$in.bai" "$REF" "$REF.fai" >/dev/null  # warm the page cache for both sides

echo "input: $in ($reads reads, $(stat -c %s "$in") bytes), reference $REF"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-44s %9s %9s   %s\n' "run (fastest of $REPS)" "wall s" "cpu s" "wall ours/samtools"

# The fastest of REPS runs of a shell command line as "wall cpu" seconds, to
# the microsecond: the CPU of every process of the line, from wait4.
fastest() {
  /usr/bin/python3 - "$1" "$REPS" <<'PY'
import os, subprocess, sys, time
best = None
for _ in range(int(sys.argv[2])):
    start = time.perf_counter()
    p = subprocess.Popen(["bash", "-c", sys.argv[1]])
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("run_tiny: failed: " + sys.argv[1])
    if best is None or wall < best[0]:
        best = (wall, usage.ru_utime + usage.ru_stime)
print("%.4f %.4f" % best)
PY
}

# One line per side and the ratio of their wall times.
compare() {
  local ours theirs
  ours=$(fastest "$2")
  theirs=$(fastest "$4")
  printf '%-44s %9s %9s\n' "$1" ${ours}
  printf '%-44s %9s %9s   %s\n' "$3" ${theirs} \
    "$(awk -v a="${ours%% *}" -v b="${theirs%% *}" 'BEGIN { printf "%.2f", a / b }')"
}

for t in 1 "$THREADS"; do
  compare "kestrova ReadWriter, -t $t" \
    "'$K' -t $t -r '$REF' -i '$in' --algo ReadWriter '$out/ours.bam' 2>/dev/null" \
    "samtools view -@$t -b" \
    "samtools view -@$t -b -o '$out/theirs.bam' '$in'"
  compare "kestrova QualityYield, -t $t" \
    "'$K' -t $t -r '$REF' -i '$in' --algo QualityYield '$out/yield.txt' 2>/dev/null" \
    "samtools view -@$t -c" \
    "samtools view -@$t -c '$in' >/dev/null"
done
# Where one run's wall time goes: the driver's phase timers ("real" beside the
# CPU its threads spent), and the process's whole wall time around them.
for t in 1 "$THREADS"; do
  start=$(date +%s.%N)
  "$K" -t "$t" -r "$REF" -i "$in" --algo ReadWriter "$out/ours.bam" 2>"$out/phases.log"
  end=$(date +%s.%N)
  printf 'phases of one ReadWriter run, -t %s (process %.3f s):' "$t" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
  awk '$1 ~ /^(init|execute|done|overall):$/ { printf " %s %s real", $1, $(NF - 1) } END { print "" }' "$out/phases.log"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

samtools quickcheck "$out/ours.bam"
cmp -s <(samtools view "$out/ours.bam") <(samtools view "$in") || { echo "run_tiny: records differ from the input" >&2; exit 1; }
echo "ReadWriter copy: records identical to the input"
