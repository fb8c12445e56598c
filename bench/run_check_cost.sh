#!/usr/bin/env bash
# What the input checks cost: the build of the working tree against a build
# of an older commit, side by side on the same inputs, one thread each,
# pinned to one core (CORE, default 14) with taskset:
#   bench/run_check_cost.sh OLD_COMMIT
# OLD_BUILD=path/to/kestrova takes an existing build of OLD_COMMIT; without
# it the commit is checked out in a worktree under BENCH_DIR and its kestrova
# target built there (once). NEW_BUILD (default build/kestrova) is the build
# of the working tree.
#
# The inputs are made once under BENCH_DIR (default
# ${TMPDIR:-/tmp}/kestrova-check-cost) by committed scripts: 8 samples of the
# hard simulated set (bench/make_hard_sim.sh, a genome of MB Mb, default 2.8,
# each sample read with its own seed at 15, 20, 25 or 30x and named sN); the
# site resources and the joint call set of bench/make_check_cost_sites.py
# (dbSNP-like known sites, a germline resource with AF, a panel of normals,
# a VarCal training set, 8 samples' calls at 142,000 sites); with NEW_BUILD,
# a gVCF per sample (the Haplotyper in gVCF mode with dbSNP), the call set's
# VarCal recalibration, a duplicate score file and a CRAM of the 30x sample. For the cohort-growth
# table the gVCFs are repeated under new sample names up to 64.
#
# Each job runs once per build to warm up and to compare outputs (VCF and
# SAM text with the run-specific header lines masked, tables as text: any
# difference is reported), then PAIRS times per build (default 5),
# alternating old and new. Printed per job: the median CPU seconds
# (user + sys) of each build, the median of the pairs' new / old ratios, its
# range, and the number of pairs. JOBS (a list of job names, default all)
# picks jobs; COUNT=N counts each job's instructions once per build with
# cachegrind, N runs at a time, in a second table; GROWTH (default "2 8 32 64", "" skips it) the cohort sizes of
# DARAreded's growth table: the median CPU and largest peak RSS of
# GROWTH_RUNS runs (default 3) per build, and CPU per record read, old and new.
set -euo pipefail
cd "$(dirname "$0")/.."
OLD=${1:?usage: bench/run_check_cost.sh OLD_COMMIT}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-check-cost}
NEW_BUILD=${NEW_BUILD:-build/kestrova}
CORE=${CORE:-14}
PAIRS=${PAIRS:-5}
MB=${MB:-2.8}
THREADS=${THREADS:-8}
GROWTH=${GROWTH-"2 8 32 64"}
GROWTH_RUNS=${GROWTH_RUNS:-3}
for tool in bgzip tabix bcftools samtools taskset python3 git; do
  command -v "$tool" >/dev/null || { echo "run_check_cost: $tool not found (scripts/setup)" >&2; exit 1; }
done
NEW=$(cd "$(dirname "$NEW_BUILD")" && pwd)/$(basename "$NEW_BUILD")
[[ -x $NEW ]] || { echo "run_check_cost: build $NEW first (scripts/build)" >&2; exit 1; }
mkdir -p "$BENCH_DIR"
BENCH_DIR=$(cd "$BENCH_DIR" && pwd)

# The old build.
if [[ -n ${OLD_BUILD:-} ]]; then
  OLDK=$(cd "$(dirname "$OLD_BUILD")" && pwd)/$(basename "$OLD_BUILD")
else
  sha=$(git rev-parse --short=8 "$OLD^{commit}")
  src=$BENCH_DIR/src-$sha
  if [[ ! -x $src/build/kestrova ]]; then
    [[ -d $src ]] || git worktree add --detach "$src" "$sha" >/dev/null
    cmake -S "$src" -B "$src/build" -G Ninja >/dev/null
    cmake --build "$src/build" --target kestrova >/dev/null
  fi
  OLDK=$src/build/kestrova
fi
[[ -x $OLDK ]] || { echo "run_check_cost: no old build at $OLDK" >&2; exit 1; }

# The inputs, made once.
in=$BENCH_DIR/inputs
mkdir -p "$in"
ref=$in/s1/ref.fa
for i in $(seq 1 8); do
  d=$in/s$i
  [[ -s $d/s$i.bam.bai ]] && continue
  mkdir -p "$d"
  if [[ $i -gt 1 ]]; then
    for f in "$in"/s1/ref.fa*; do ln -sf "$f" "$d/"; done
    gzip -dc "$in/s1/truth.vcf.gz" > "$d/truth.vcf"
  fi
  depth=$(( (i - 1) % 4 * 5 + 15 ))
  pairs=$(awk -v m="$MB" -v x="$depth" 'BEGIN { printf "%d", m * 100000 * x / 30 }')
  MB=$MB SEED=$((10 + i)) PAIRS=$pairs THREADS=$THREADS bench/make_hard_sim.sh "$d" >/dev/null
  samtools view -H "$d/sim.bam" | sed "s/SM:sim/SM:s$i/" | samtools reheader - "$d/sim.bam" > "$d/s$i.bam"
  samtools index "$d/s$i.bam"
  rm -f "$d/sim.bam" "$d/sim.bam.bai" "$d/true.bam" "$d/true.bam.bai"
done
if [[ ! -s $in/calls.vcf.gz.tbi ]]; then
  python3 bench/make_check_cost_sites.py "$ref" "$in/s1/truth.vcf.gz" "$in"
  for f in dbsnp germline pon resource calls; do bgzip -f "$in/$f.vcf" && tabix -f -p vcf "$in/$f.vcf.gz"; done
fi
kn() { "$NEW" -t "$THREADS" -r "$ref" "$@" 2>"$in/make.log" || { tail "$in/make.log" >&2; exit 1; }; }
for i in $(seq 1 8); do
  [[ -s $in/s$i.g.vcf.gz.tbi ]] ||
    kn -i "$in/s$i/s$i.bam" --algo Haplotyper -d "$in/dbsnp.vcf.gz" --emit_mode gvcf "$in/s$i.g.vcf.gz"
done
gvcfs() { local i; for i in $(seq 1 "$1"); do printf -- '-v %s ' "$in/c$i.g.vcf.gz"; done; }
# The cohort's gVCFs: the 8 made above, then the same again under new names.
for i in $(seq 1 64); do
  [[ -s $in/c$i.g.vcf.gz.tbi ]] && continue
  from=$in/s$(( (i - 1) % 8 + 1 )).g.vcf.gz
  if [[ $i -le 8 ]]; then
    ln -sf "$from" "$in/c$i.g.vcf.gz" && ln -sf "$from.tbi" "$in/c$i.g.vcf.gz.tbi"
  else
    echo "c$i" > "$in/name"
    bcftools reheader -s "$in/name" -o "$in/c$i.g.vcf.gz" "$from" && tabix -f -p vcf "$in/c$i.g.vcf.gz"
  fi
done
resource=(--resource "$in/resource.vcf.gz" --resource_param "truth,known=true,training=true,truth=true,prior=15")
annotations=(--annotation QD --annotation MQ --annotation FS --annotation SOR --annotation MQRankSum
             --annotation ReadPosRankSum --max_mq 60)
[[ -s $in/calls.recal.vcf.gz.tbi ]] || kn --algo VarCal -v "$in/calls.vcf.gz" "${resource[@]}" "${annotations[@]}" \
  --tranches_file "$in/calls.tranches" "$in/calls.recal.vcf.gz"
bam=$in/s4/s4.bam  # 30x
[[ -s $in/s4.cram.crai ]] || { samtools view -C -T "$ref" -o "$in/s4.cram" "$bam" && samtools index "$in/s4.cram"; }
[[ -s $in/s4.score.gz.tbi ]] || kn -i "$bam" --algo LocusCollector --fun score_info "$in/s4.score.gz"
region=(--interval h1:1-600000)

# name|arguments after "kestrova -t 1 -r REF" (OUT: the output's folder)
jobs=(
  "DARAreded-2|--algo DARAreded -d $in/dbsnp.vcf.gz $(gvcfs 2) OUT/joint.vcf.gz"
  "DARAreded-8|--algo DARAreded -d $in/dbsnp.vcf.gz $(gvcfs 8) OUT/joint.vcf.gz"
  "VarCal|--algo VarCal -v $in/calls.vcf.gz ${resource[*]} ${annotations[*]} --tranches_file OUT/t.tranches OUT/recal.vcf.gz"
  "ApplyVarCal|--algo ApplyVarCal -v $in/calls.vcf.gz --recal $in/calls.recal.vcf.gz --tranches_file $in/calls.tranches --sensitivity 99.0 OUT/filtered.vcf.gz"
  "VariantEvaluator|--algo VariantEvaluator --eval $in/calls.vcf.gz --dbsnp $in/dbsnp.vcf.gz --known dbsnp --comp $in/resource.vcf.gz OUT/eval.txt"
  "QualCal-k|-i $bam ${region[*]} --algo QualCal -k $in/dbsnp.vcf.gz OUT/qcal.table"
  "Haplotyper-d|-i $bam ${region[*]} --algo Haplotyper -d $in/dbsnp.vcf.gz OUT/hap.vcf.gz"
  "Haplotyper-gvcf|-i $bam ${region[*]} --algo Haplotyper --emit_mode gvcf OUT/hap.g.vcf.gz"
  "Genotyper|-i $bam ${region[*]} --algo Genotyper -d $in/dbsnp.vcf.gz OUT/geno.vcf.gz"
  "TNhaplotyper2|-i $bam ${region[*]} --algo TNhaplotyper2 --tumor_sample s4 --germline_vcf $in/germline.vcf.gz --pon $in/pon.vcf.gz OUT/tn.vcf.gz"
  "ReadWriter-BAM|-i $bam --algo ReadWriter OUT/rw.bam"
  "ReadWriter-CRAM|-i $in/s4.cram --algo ReadWriter OUT/rw.bam"
  "LocusCollector|-i $bam --algo LocusCollector --fun score_info OUT/score.gz"
  "Dedup|-i $bam --algo Dedup --score_info $in/s4.score.gz --metrics OUT/dedup.txt OUT/dedup.bam"
)
wanted=" ${JOBS:-$(for j in "${jobs[@]}"; do printf '%s ' "${j%%|*}"; done)} "

work=$BENCH_DIR/run
rm -rf "$work"
mkdir -p "$work/old" "$work/new"
cat "$in"/*.vcf.gz "$in"/s?.g.vcf.gz "$bam" "$in/s4.cram" "$ref" >/dev/null  # warm the page cache

# CPU seconds (user + sys, to the microsecond) and peak RSS in KB of one
# pinned run: "cpu rss". Arguments: the binary, its output folder, the job's
# arguments.
timed() {
  local bin=$1 out=$2 args=${3//OUT/$2} got
  rm -rf "$out" && mkdir -p "$out"
  # shellcheck disable=SC2086
  got=$(python3 - "$CORE" "$out.log" "$bin" -t 1 -r "$ref" $args <<'PY'
import resource, subprocess, sys
core, log, command = sys.argv[1], sys.argv[2], sys.argv[3:]
with open(log, "w") as f:
    code = subprocess.call(["taskset", "-c", core] + command, stdout=f, stderr=f)
use = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.4f %d" % (use.ru_utime + use.ru_stime, use.ru_maxrss) if code == 0 else "failed")
PY
  )
  [[ $got != failed ]] || { echo "run_check_cost: failed: $bin $args" >&2; tail -n 5 "$out.log" >&2; exit 1; }
  echo "$got"
}

# The text of an output with what differs from run to run masked: command
# lines and versions, the output's own folder.
shown() {
  local file=$1 folder=$2
  case $file in
    *.gz) bgzip -dc "$file" ;;
    *.bam) samtools view -h --no-PG "$file" ;;
    *.tbi | *.bai | *.csi | *.log) return ;;
    *) cat "$file" ;;
  esac | sed -e "s#$folder#OUT#g" | grep -aEiv '^##[^=]*(CommandLine|kestrova)|^@PG|^#.*CommandLine'
}

# Whether the two runs' outputs are the same; prints what differs.
same_outputs() {
  local name=$1 f base differ=0
  for f in "$work/old/$name"/*; do
    base=$(basename "$f")
    [[ -e $work/new/$name/$base ]] || { echo "  $name: $base missing from the new run"; differ=1; continue; }
    cmp -s <(shown "$f" "$work/old/$name") <(shown "$work/new/$name/$base" "$work/new/$name") ||
      { echo "  $name: $base differs"; differ=1; }
  done
  return $differ
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "old: $OLD ($OLDK)"
echo "new: $NEW"
echo "one thread each, pinned to core $CORE; $PAIRS pairs a job, alternating; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-18s %9s %9s %11s %15s %6s  %s\n' job "old cpu" "new cpu" "new / old" range pairs outputs
for entry in "${jobs[@]}"; do
  name=${entry%%|*} args=${entry#*|}
  [[ $wanted == *" $name "* ]] || continue
  timed "$OLDK" "$work/old/$name" "$args" >/dev/null
  timed "$NEW" "$work/new/$name" "$args" >/dev/null
  verdict=identical
  same_outputs "$name" >"$work/$name.diff" || verdict=DIFFER
  : >"$work/$name.pairs"
  for ((p = 0; p < PAIRS; ++p)); do
    o=$(timed "$OLDK" "$work/old/$name.t" "$args")
    n=$(timed "$NEW" "$work/new/$name.t" "$args")
    echo "${o%% *} ${n%% *}" >>"$work/$name.pairs"
  done
  oc=$(cut -d' ' -f1 "$work/$name.pairs" | median)
  nc=$(cut -d' ' -f2 "$work/$name.pairs" | median)
  awk '{ print ($1 > 0 ? $2 / $1 : 0) }' "$work/$name.pairs" | sort -g >"$work/$name.ratios"
  ratio=$(median <"$work/$name.ratios")
  lo=$(head -n 1 "$work/$name.ratios")
  hi=$(tail -n 1 "$work/$name.ratios")
  printf '%-18s %9.2f %9.2f %10.3fx %7.3f-%.3f %6d  %s\n' "$name" "$oc" "$nc" "$ratio" "$lo" "$hi" "$PAIRS" "$verdict"
  [[ $verdict == identical ]] || cat "$work/$name.diff"
done

# Instructions, which stay put where CPU time swings a fifth: each wanted job
# once per build under cachegrind, COUNT runs at a time (0, the default,
# skips them).
if [[ ${COUNT:-0} != 0 ]]; then
  command -v valgrind >/dev/null || { echo "run_check_cost: valgrind not found (scripts/setup)" >&2; exit 1; }
  mkdir -p "$work/count"
  for entry in "${jobs[@]}"; do
    name=${entry%%|*} args=${entry#*|}
    [[ $wanted == *" $name "* ]] || continue
    for side in old new; do
      bin=$NEW; [[ $side == old ]] && bin=$OLDK
      out=$work/count/$side.$name
      printf '%s\0' "rm -rf $out && mkdir -p $out && valgrind --tool=cachegrind --cache-sim=no \
        --cachegrind-out-file=$out.cg $bin -t 1 -r $ref ${args//OUT/$out} >$out.log 2>&1"
    done
  done | xargs -0 -P "$COUNT" -I{} bash -c {}
  echo
  echo "instructions (cachegrind, one run per build)"
  printf '%-18s %15s %15s %11s\n' job "old" "new" "new / old"
  for entry in "${jobs[@]}"; do
    name=${entry%%|*}
    [[ $wanted == *" $name "* ]] || continue
    o=$(awk '/^summary:/ { print $2 }' "$work/count/old.$name.cg" 2>/dev/null || true)
    n=$(awk '/^summary:/ { print $2 }' "$work/count/new.$name.cg" 2>/dev/null || true)
    [[ -n $o && -n $n ]] || { echo "run_check_cost: counting $name failed (see $work/count)" >&2; continue; }
    awk -v j="$name" -v o="$o" -v n="$n" 'BEGIN { printf "%-18s %15.0f %15.0f %10.4fx\n", j, o, n, n / o }'
  done
fi

[[ -n $GROWTH ]] || exit 0
records=()
for i in $(seq 1 8); do records+=("$(bgzip -dc "$in/s$i.g.vcf.gz" | grep -vc '^#')"); done
echo
echo "DARAreded as the cohort grows (gVCFs of ${records[0]} to ${records[7]} records; median CPU and largest RSS of" \
  "$GROWTH_RUNS runs per build, alternating;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-7s %12s %9s %9s %9s %11s %11s %13s %13s\n' gVCFs records "old cpu" "new cpu" "new / old" "old RSS MB" \
  "new RSS MB" "old us/rec" "new us/rec"
for n in $GROWTH; do
  args="--algo DARAreded -d $in/dbsnp.vcf.gz $(gvcfs "$n") OUT/joint.vcf.gz"
  : >"$work/growth$n.runs"
  for ((r = 0; r < GROWTH_RUNS; ++r)); do
    echo "$(timed "$OLDK" "$work/old/growth$n" "$args") $(timed "$NEW" "$work/new/growth$n" "$args")" >>"$work/growth$n.runs"
  done
  o="$(cut -d' ' -f1 "$work/growth$n.runs" | median) $(cut -d' ' -f2 "$work/growth$n.runs" | sort -n | tail -n 1)"
  c="$(cut -d' ' -f3 "$work/growth$n.runs" | median) $(cut -d' ' -f4 "$work/growth$n.runs" | sort -n | tail -n 1)"
  total=0
  for i in $(seq 1 "$n"); do total=$((total + records[(i - 1) % 8])); done
  verdict=""
  cmp -s <(shown "$work/old/growth$n/joint.vcf.gz" "$work/old/growth$n") \
         <(shown "$work/new/growth$n/joint.vcf.gz" "$work/new/growth$n") || verdict="  outputs DIFFER"
  awk -v n="$n" -v r="$total" -v oc="${o%% *}" -v om="${o##* }" -v nc="${c%% *}" -v nm="${c##* }" -v v="$verdict" 'BEGIN {
    printf "%-7d %12d %9.2f %9.2f %8.3fx %11.1f %11.1f %13.3f %13.3f%s\n", n, r, oc, nc, nc / oc, om / 1024, nm / 1024,
      oc * 1e6 / r, nc * 1e6 / r, v }'
done
