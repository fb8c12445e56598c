#!/usr/bin/env bash
# Structural variants of the planted set of bench/make_sv_sim.sh (made once
# under SIM_DIR, default ${TMPDIR:-/tmp}/kestrova-sv-sim): for the tumors at
# allele fraction 0.5, 0.25 and 0.1 against the normal, TNsv's scan and the
# SV detection driver (build/bench/SvDetect), in default mode, synthesis mode
# and with realignment (bench/../tests/data/algo/sv/bwa_map.sh), beside
# `delly call` + `delly filter -f somatic`; each scored by bench/score_sv.py.
# Then the germline control (PASS records near a planted SV), and at tier 0.25
# the wall time and peak RSS of both callers and our -t 1 against -t 8
# (alternating pairs, with the median ratio of the two timed stages). Each
# score also prints SURVIVOR eval's summary line, a check on the scorer's own.
# Run by hand after a build: bench/run_sv.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SIM_DIR=${SIM_DIR:-${TMPDIR:-/tmp}/kestrova-sv-sim}
TIERS=${TIERS:-"0.5 0.25 0.1"}
K=$(cd "$BUILD_DIR" && pwd)/kestrova
D=$(cd "$BUILD_DIR" && pwd)/bench/SvDetect
MAP="sh $(pwd)/tests/data/algo/sv/bwa_map.sh"
bench/make_sv_sim.sh "$SIM_DIR"
S=$SIM_DIR
work=$(mktemp -d "${TMPDIR:-/tmp}/run_sv.XXXXXX")
trap 'rm -rf "$work"' EXIT
[[ -s $S/ref.fa.bwt ]] || bwa index "$S/ref.fa" 2>/dev/null
uptime

# ours TUMOR NORMAL OUT THREADS [SYN [MAP]]: scan, then the driver.
ours() {
  "$K" -t "$4" -r "$S/ref.fa" -i "$1" -i "$2" --algo TNsv --tumor_sample TUMOR --normal_sample NORMAL "$3.ev" \
    2>/dev/null
  "$D" "$S/ref.fa" "$1" "$2" "$3.ev.data.vcf.gz" "$3.ev.mat.vcf.gz" "$3" "$4" "${@:5}" 2>"$3.log"
}
delly_run() {
  printf 'TUMOR\ttumor\nNORMAL\tcontrol\n' > "$work/samples.tsv"
  OMP_NUM_THREADS=8 delly call -g "$S/ref.fa" -o "$3.bcf" "$1" "$2" >/dev/null 2>&1
  delly filter -f somatic -s "$work/samples.tsv" -o "$3.f.bcf" "$3.bcf" >/dev/null 2>&1
  bcftools view "$3.f.bcf" > "$3"
}

for af in $TIERS; do
  t=$S/tumor_$af.bam n=$S/normal.bam
  ours "$t" "$n" "$work/ours_$af.vcf.gz" 8
  ours "$t" "$n" "$work/syn_$af.vcf.gz" 8 1
  ours "$t" "$n" "$work/map_$af.vcf.gz" 8 0 "$MAP"
  delly_run "$t" "$n" "$work/delly_$af.vcf"
  for who in ours syn map; do
    /usr/bin/python3 bench/score_sv.py "$work/${who}_$af.vcf.gz" "$S/sv.vcf" "$who $af" "$work/s_${who}_$af"
  done
  /usr/bin/python3 bench/score_sv.py "$work/delly_$af.vcf" "$S/sv.vcf" "delly $af" "$work/s_delly_$af"
done

ours "$S/tumor_0.5.bam" "$S/control_normal.bam" "$work/ctl.vcf.gz" 8
echo "germline control: PASS records within 500 bases of a planted SV:"
/usr/bin/python3 - "$work/ctl.vcf.gz" "$S/sv.vcf" <<'PY'
import gzip, sys
truth = [(l.split("\t")[0], int(l.split("\t")[1])) for l in open(sys.argv[2]) if not l.startswith("#")]
n = 0
for l in gzip.open(sys.argv[1], "rt"):
    f = l.split("\t")
    if l.startswith("#") or f[6] != "PASS":
        continue
    n += any(c == f[0] and abs(p - int(f[1])) <= 500 for c, p in truth)
print(n)
PY

# Seconds from one `date +%s.%N` reading to another (awk: setup installs no bc).
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# The stage times move with the machine's load: -t 1 and -t 8 alternate,
# REPEATS (3) times, each run with its load average, then the median ratios.
t=$S/tumor_0.25.bam n=$S/normal.bam
for rep in $(seq "${REPEATS:-3}"); do
  for threads in 1 8; do
    s0=$(date +%s.%N)
    "$K" -t "$threads" -r "$S/ref.fa" -i "$t" -i "$n" --algo TNsv --tumor_sample TUMOR --normal_sample NORMAL \
      "$work/sp$threads.ev" 2>/dev/null
    s1=$(date +%s.%N)
    "$D" "$S/ref.fa" "$t" "$n" "$work/sp$threads.ev.data.vcf.gz" "$work/sp$threads.ev.mat.vcf.gz" \
      "$work/sp$threads.vcf.gz" "$threads" 2>"$work/sp$threads.log"
    s2=$(date +%s.%N)
    echo "ours -t $threads: scan $(elapsed "$s0" "$s1") s, detection $(elapsed "$s1" "$s2") s;" \
      "$(tail -1 "$work/sp$threads.log"); load $(uptime | sed 's/.*average: //')" | tee -a "$work/speed.txt"
  done
done
/usr/bin/python3 - "$work/speed.txt" <<'PY'
import re, statistics, sys
runs = {1: [], 8: []}
for line in open(sys.argv[1]):
    t = int(re.search(r"-t (\d+)", line).group(1))
    runs[t].append({k: float(v) for k, v in re.findall(r"(BRNTrav|BAMTrav) ([\d.]+) s", line)})
# The stage timers tick every 4 ms: a stage of a few ticks has no ratio.
for stage in ("BRNTrav", "BAMTrav"):
    pairs = [(a[stage], b[stage]) for a, b in zip(runs[1], runs[8])]
    one = statistics.median(a for a, _ in pairs)
    if one < 0.1:
        print(f"{stage}: {one:.4f} s at -t 1, too short for the 4 ms timer to give a ratio")
        continue
    ratio = statistics.median(a / b for a, b in pairs if b > 0)
    print(f"{stage} -t 1 / -t 8, median of {len(pairs)} pairs: {ratio:.1f}x")
PY
s0=$(date +%s.%N)
/usr/bin/time -f "delly peak RSS %M KB" bash -c "$(declare -f delly_run); S=$S work=$work delly_run $t $n $work/dt.vcf"
s1=$(date +%s.%N)
echo "delly call + filter: $(elapsed "$s0" "$s1") s"
uptime
