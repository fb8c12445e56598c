#!/usr/bin/env bash
# TNsv's evidence on the planted SV set of bench/make_sv_sim.sh (made once
# under SIM_DIR, default ${TMPDIR:-/tmp}/kestrova-sv-sim):
# - accuracy: per SV kind, the planted breakpoints with a data line facing the
#   junction (bench/sv_evidence_truth.py) for the tumors at allele fraction
#   0.5, 0.25 and 0.1 against the normal (target: 95 % at 0.5 and 0.25), and
#   none near any breakpoint against the germline control normal (a line
#   whose junction no control read holds is listed, not counted);
# - the mate lines of the 0.5 tumor against the pysam oracle of the pair rules
#   (tests/algo/TNsv/mate_oracle.py), line for line;
# - speed on the 0.5 tumor and the normal: kestrova -t 8 against
#   `samtools view -@ 8 -c` over both BAMs (the read-everything floor; target:
#   at most 3x) and -t 1 against -t 8 (target: at least 6x), with shards of
#   TRAVERSE bases (default 250000) so that shards outnumber threads; the
#   timers SCDet, TranCount and HAPCMP of the -t 8 run. The default 250000
#   gives 24 shards, three for each of 8 threads: with 12 (500000), the last
#   four shards run on 4 threads while 4 idle, and -t 1 / -t 8 cannot exceed
#   12 / 2 = 6 whatever the scan costs.
# Wall times on a shared machine are noisy: the load average is printed.
# Run by hand after a build: bench/run_sv_evidence.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SIM_DIR=${SIM_DIR:-${TMPDIR:-/tmp}/kestrova-sv-sim}
TRAVERSE=${TRAVERSE:-250000}
K=$(cd "$BUILD_DIR" && pwd)/kestrova
PY=/usr/bin/python3
[[ -x $K ]] || { echo "run_sv_evidence: build $K first (scripts/build)" >&2; exit 1; }
bench/make_sv_sim.sh "$SIM_DIR"
S=$SIM_DIR
work=$(mktemp -d "${TMPDIR:-/tmp}/run_sv_evidence.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
calc() { awk -v a="$1" -v b="$3" -v op="$2" 'BEGIN { print (op == "-" ? a - b : a / b) }'; }
tnsv() {  # name tumor normal threads [driver words...]
  local name=$1 tumor=$2 normal=$3 threads=$4
  shift 4
  "$K" -t "$threads" "$@" -r "$S/ref.fa" -i "$tumor" -i "$normal" --algo TNsv --tumor_sample TUMOR \
    --normal_sample NORMAL "$work/$name" 2>"$work/$name.log"
}

status=0
echo "== accuracy (planted: $(grep -vc '^#' "$S/sv.vcf") SV records)"
for af in 0.5 0.25 0.1; do
  tnsv "t$af" "$S/tumor_$af.bam" "$S/normal.bam" 8
  if ! $PY bench/sv_evidence_truth.py "$S/sv.vcf" "$work/t$af.data.vcf.gz" found "tumor AF $af" \
    "$S/tumor_$af.bam"; then
    [[ $af == 0.1 ]] || status=1
  fi
done
tnsv control "$S/tumor_0.5.bam" "$S/control_normal.bam" 8
$PY bench/sv_evidence_truth.py "$S/sv.vcf" "$work/control.data.vcf.gz" absent "germline control" \
  "$S/control_normal.bam" || status=1

echo "== mate lines against the pysam oracle (tumor AF 0.5)"
gzip -dc "$work/t0.5.mat.vcf.gz" | grep -v '^#' | LC_ALL=C sort >"$work/ours.txt"
$PY tests/algo/TNsv/mate_oracle.py TUMOR 6 -500 1000 "$S/tumor_0.5.bam" "$S/normal.bam" | LC_ALL=C sort >"$work/oracle.txt"
echo "mate lines: ours $(wc -l <"$work/ours.txt"), oracle $(wc -l <"$work/oracle.txt"), differing $(LC_ALL=C comm -3 "$work/ours.txt" "$work/oracle.txt" | wc -l)"
cmp -s "$work/ours.txt" "$work/oracle.txt" || status=1

echo "== speed (tumor AF 0.5 and normal, shards of $TRAVERSE bases)"
t0=$(now); tnsv s8 "$S/tumor_0.5.bam" "$S/normal.bam" 8 --traverse_param "$TRAVERSE"; t1=$(now)
ours8=$(calc "$t1" - "$t0")
t0=$(now); tnsv s1 "$S/tumor_0.5.bam" "$S/normal.bam" 1 --traverse_param "$TRAVERSE"; t1=$(now)
ours1=$(calc "$t1" - "$t0")
t0=$(now)
samtools view -@ 8 -c "$S/tumor_0.5.bam" >/dev/null
samtools view -@ 8 -c "$S/normal.bam" >/dev/null
t1=$(now)
peer=$(calc "$t1" - "$t0")
for kind in data mat; do
  cmp -s <(gzip -dc "$work/s8.$kind.vcf.gz") <(gzip -dc "$work/s1.$kind.vcf.gz") ||
    { echo "-t 1 and -t 8 $kind files differ"; status=1; }
done
printf "kestrova TNsv -t 8: %.2f s   -t 1: %.2f s   samtools view -@ 8 -c (both BAMs): %.2f s\n" "$ours8" "$ours1" "$peer"
printf "ours -t 8 / samtools: %.2f (target <= 3)   -t 1 / -t 8: %.2f (target >= 6)\n" \
  "$(calc "$ours8" / "$peer")" "$(calc "$ours1" / "$ours8")"
grep -E '^(SCDet|TranCount|HAPCMP|SVTrav|fetch):' "$work/s8.log" || true
echo "load: $(uptime)"
exit $status
