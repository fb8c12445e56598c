#!/usr/bin/env bash
# How each caller scales from one thread to THREADS (default 8) with default
# options on the hard simulated set of bench/make_hard_sim.sh (MB Mb, default
# 3, made once under BENCH_DIR, default ${TMPDIR:-/tmp}/kestrova-haplotyper-bench
# as run_haplotyper.sh makes it). Per caller (CALLERS, default Genotyper
# Haplotyper Germalyx QualCal Metrics, the last being seven read metrics in one
# run) and per binary (this build's kestrova, and OLD=path/to/kestrova beside
# it when given), back to back:
#   wall and CPU seconds at -t 1 and -t THREADS, the wall ratio (target: at
#   least 6), and "par", the CPU of the -t THREADS run over its busiest
#   thread's CPU: how far the run could spread its work on an idle machine, a
#   figure the load of other processes hardly moves.
# Also checks that -t 1 and -t THREADS wrote the same output (header lines
# naming the command line aside). Prints the load average before and after.
# Run by hand after a build: bench/run_scaling.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
MB=${MB:-3}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-haplotyper-bench}
CALLERS=${CALLERS:-Genotyper Haplotyper Germalyx QualCal Metrics}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_scaling: build $K first (scripts/build)" >&2; exit 1; }
[[ -z ${OLD:-} || -x $OLD ]] || { echo "run_scaling: OLD=$OLD is not an executable" >&2; exit 1; }

MB=$MB bench/make_hard_sim.sh "$BENCH_DIR"
REF=$BENCH_DIR/ref.fa
BAM=$BENCH_DIR/sim.bam
out=$(mktemp -d "${TMPDIR:-/tmp}/run_scaling.XXXXXX")
trap 'rm -rf "$out"' EXIT
cat "$BAM" "$REF" >/dev/null  # warm the page cache

# The algorithm segments of a caller, writing under the prefix $1.
segments() {
  case $2 in
    Genotyper | Haplotyper | Germalyx) echo "--algo $2 $1.vcf.gz" ;;
    QualCal) echo "--algo QualCal $1.table" ;;
    Metrics)
      echo "--algo MeanQualityByCycle $1.mq --algo QualDistribution $1.qd" \
        "--algo GCBias --summary $1.gcs $1.gc --algo AlignmentStat $1.as" \
        "--algo InsertSizeMetricAlgo $1.is --algo BaseDistributionByCycle $1.bd" \
        "--algo QualityYield $1.qy" ;;
    *) echo "run_scaling: unknown caller $2" >&2; exit 1 ;;
  esac
}

# "wall cpu par" of one command: wall and CPU seconds (user + system, from
# wait4) and the CPU over the busiest thread's CPU, read from /proc every 20 ms.
measure() {
  /usr/bin/python3 - "$@" <<'PY'
import os, subprocess, sys, time
tick = os.sysconf("SC_CLK_TCK")
start = time.perf_counter()
p = subprocess.Popen(sys.argv[1:], stderr=subprocess.DEVNULL)
threads = {}
while True:
    pid, status, usage = os.wait4(p.pid, os.WNOHANG)
    if pid == p.pid:
        break
    try:
        tids = os.listdir("/proc/%d/task" % p.pid)
    except OSError:
        tids = []
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/stat" % (p.pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            threads[tid] = (int(fields[11]) + int(fields[12])) / tick
        except (OSError, IndexError):
            pass
    time.sleep(0.02)
wall = time.perf_counter() - start
if status != 0:
    sys.exit("run_scaling: failed: " + " ".join(sys.argv[1:]))
cpu = usage.ru_utime + usage.ru_stime
busiest = max(threads.values(), default=0)
print("%.2f %.2f %.2f" % (wall, cpu, cpu / busiest if busiest > 0 else 0))
PY
}

# Output text without the header lines that carry the command line.
normalised() {
  for f in "$1".*; do
    case $f in
      *.tbi | *.idx) ;;
      *.gz) zcat "$f" | grep -v -e '^##.*[Cc]ommand' -e '^##kestrova' ;;
      *) grep -v -e '^#.*[Cc]ommand' -e '^#.*--algo' "$f" ;;
    esac
  done
}

echo "input: $BAM ($(stat -c %s "$BAM") bytes), reference $REF ($(awk '{n += $2} END {print n}' "$REF.fai") bases)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-24s %-5s %8s %8s %8s %8s %7s %7s\n' caller binary "wall t1" "cpu t1" "wall t$THREADS" "cpu t$THREADS" ratio par
binaries=(new "$K")
[[ -n ${OLD:-} ]] && binaries+=(old "$OLD")
for caller in $CALLERS; do
  for ((b = 0; b < ${#binaries[@]}; b += 2)); do
    tag=${binaries[b]} bin=${binaries[b + 1]}
    one=$out/$tag.$caller.t1 many=$out/$tag.$caller.tN
    # shellcheck disable=SC2046
    r1=$(measure "$bin" -t 1 -r "$REF" -i "$BAM" $(segments "$one" "$caller"))
    # shellcheck disable=SC2046
    rN=$(measure "$bin" -t "$THREADS" -r "$REF" -i "$BAM" $(segments "$many" "$caller"))
    set -- $r1 $rN
    printf '%-24s %-5s %8s %8s %8s %8s %7s %7s\n' "$caller" "$tag" "$1" "$2" "$4" "$5" \
      "$(awk -v a="$1" -v b="$4" 'BEGIN { printf "%.2f", a / b }')" "$6"
    cmp -s <(normalised "$one") <(normalised "$many") ||
      { echo "run_scaling: $caller ($tag) wrote other output at -t $THREADS than at -t 1" >&2; exit 1; }
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "-t 1 and -t $THREADS outputs identical for every caller"
