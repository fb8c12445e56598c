#!/usr/bin/env bash
# SVSolver's speed on BREAKENDS synthetic single breakends (default 20000,
# bench/make_svsolver_vcf.py, made once under WORK, default
# ${TMPDIR:-/tmp}/kestrova-svsolver-bench): the "svsolver_solve" timer at
# -t 8 against -t 1 (target: at least 6x lower), breakends per second, and
# load plus save ("svsolver_load" + "svsolver_save") against
# `bcftools view -Oz` over the same file (target: at most 2x). Also checks
# that -t 1 and -t 8 write the same file and how many pairs were joined.
# Wall times on a shared machine are noisy: the load average is printed.
# Run by hand after a build: bench/run_svsolver.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
BREAKENDS=${BREAKENDS:-20000}
WORK=${WORK:-${TMPDIR:-/tmp}/kestrova-svsolver-bench}
K=$(cd "$BUILD_DIR" && pwd)/kestrova
[[ -x $K ]] || { echo "run_svsolver: build $K first (scripts/build)" >&2; exit 1; }
[[ -s $WORK/bnd.vcf.gz.tbi ]] || /usr/bin/python3 bench/make_svsolver_vcf.py "$WORK" "$BREAKENDS"
out=$(mktemp -d "${TMPDIR:-/tmp}/run_svsolver.XXXXXX")
trap 'rm -rf "$out"' EXIT

now() { date +%s.%N; }
calc() { awk -v a="$1" -v b="$3" -v op="$2" 'BEGIN { print (op == "-" ? a - b : a / b) }'; }
# The wall seconds of a named timer in a run's log ("name: N calls U user S sys W real").
timer() { awk -v n="$1:" '$1 == n { print $(NF - 1) }' "$2"; }
for t in 1 8; do
  "$K" -t "$t" -r "$WORK/ref.fa" --algo SVSolver --vcf "$WORK/bnd.vcf.gz" "$out/t$t.vcf.gz" 2>"$out/t$t.log"
done
cmp -s <(gzip -dc "$out/t1.vcf.gz") <(gzip -dc "$out/t8.vcf.gz") || echo "-t 1 and -t 8 outputs differ"
t0=$(now)
bcftools view -Oz -o "$out/peer.vcf.gz" "$WORK/bnd.vcf.gz"
t1=$(now)
peer=$(calc "$t1" - "$t0")
solve1=$(timer svsolver_solve "$out/t1.log") solve8=$(timer svsolver_solve "$out/t8.log")
io8=$(calc "$(timer svsolver_load "$out/t8.log")" - "-$(timer svsolver_save "$out/t8.log")")
n=$(gzip -dc "$WORK/bnd.vcf.gz" | grep -vc '^#')
joined=$(gzip -dc "$out/t8.vcf.gz" | grep -v '^#' | awk -F'\t' '$5 ~ /[][]/' | wc -l)
printf "%d breakends, %d joined\n" "$n" "$joined"
printf "svsolver_solve wall: -t 1 %.3f s, -t 8 %.3f s, ratio %.2f (target >= 6); %.0f breakends/s at -t 8\n" \
  "$solve1" "$solve8" "$(calc "$solve1" / "$solve8")" "$(calc "$n" / "$solve8")"
printf "load + save at -t 8: %.3f s; bcftools view -Oz: %.3f s; ratio %.2f (target <= 2)\n" \
  "$io8" "$peer" "$(calc "$io8" / "$peer")"
echo "load: $(uptime)"
