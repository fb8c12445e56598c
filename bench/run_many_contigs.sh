#!/usr/bin/env bash
# A run's cost against the number of contigs: one simulated genome of MB Mb
# (default 24) and the same PAIRS read pairs per sample (default 100000, about
# 0.8x each; a NORMAL and a TUMOR sample), cut into each of COUNTS contigs
# (default "1000 10000 100000 1000000"; bench/make_many_contigs.py cuts only
# where no read lies, so every read stays whole at every count), plus the
# largest count below a million with 1 % of the reads (FEW_COUNT, default
# 100000). Made once under BENCH_DIR (default
# ${TMPDIR:-/tmp}/kestrova-many-contigs-bench) and reused.
#
# Times (wall seconds) and peak memory (MB of resident set, /usr/bin/time) with
# THREADS threads (default 2) of:
#   ReadWriter            beside samtools view -b --write-index
#   LocusCollector+Dedup  beside samtools collate | fixmate -m | sort | markdup
#   Genotyper, Haplotyper beside bcftools mpileup | bcftools call -mv
#   CoverageMetrics       beside samtools coverage
#   TNsnv (tumor-normal)
# and prints, per run, the time at each count, its ratio to the time at the
# smallest count (target: at most 2 at 100,000 contigs) and ours over the
# peer's (ReadWriter's target: at most 1.5 at 100,000). Short runs are timed
# three times (see measure). A run that takes more
# than TIMEOUT seconds (default 900) is stopped and shown as ">TIMEOUT".
# PEERS=0 leaves out the samtools rows, BCFTOOLS=0 the bcftools one (the
# slowest of all: time it once, it does not depend on our binary).
# Each output is checked to hold every record of the input, where it copies
# reads, and one contig line per contig, where it is a VCF.
# Run by hand after a build: bench/run_many_contigs.sh   (BUILD_DIR defaults to
# build; K=path/to/kestrova times another binary; KEEP=1 keeps the outputs)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
K=${K:-$BUILD_DIR/kestrova}
THREADS=${THREADS:-2}
MB=${MB:-24}
PAIRS=${PAIRS:-100000}
COUNTS=${COUNTS:-1000 10000 100000 1000000}
FEW_COUNT=${FEW_COUNT:-100000}
TIMEOUT=${TIMEOUT:-900}
PEERS=${PEERS:-1}
BCFTOOLS=${BCFTOOLS:-1}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-many-contigs-bench}
[[ -x $K ]] || { echo "run_many_contigs: build $K first (scripts/build)" >&2; exit 1; }
for tool in samtools bcftools; do
  command -v $tool >/dev/null || { echo "run_many_contigs: $tool not found (scripts/setup)" >&2; exit 1; }
done
K=$(realpath "$K")

# --- the inputs, made once -------------------------------------------------
mkdir -p "$BENCH_DIR"
# Keyed by the maker too: inputs made by an older maker are not reused.
data=$BENCH_DIR/mb${MB}_p${PAIRS}_$(md5sum < bench/make_many_contigs.py | cut -c1-8)
mkdir -p "$data"
missing=()
for n in $COUNTS; do [[ -s $data/normal_$n.bam.bai && -s $data/tumor_$n.bam.bai ]] || missing+=("$n"); done
if ((${#missing[@]})); then
  echo "making the inputs for ${missing[*]} contigs under $data ..." >&2
  /usr/bin/python3 bench/make_many_contigs.py "$data" "$MB" "$PAIRS" "${missing[@]}"
  for n in "${missing[@]}"; do
    samtools faidx "$data/ref_$n.fa"
    for s in normal tumor; do
      samtools sort -@"$THREADS" -o "$data/${s}_$n.bam" "$data/${s}_$n.sam" 2>/dev/null
      samtools index "$data/${s}_$n.bam"
      rm "$data/${s}_$n.sam"
    done
  done
fi
few=$FEW_COUNT
if [[ " $COUNTS " == *" $few "* && ! -s $data/normal_${few}_few.bam.bai ]]; then
  for s in normal tumor; do
    samtools view -@"$THREADS" -b -s 122.01 -o "$data/${s}_${few}_few.bam" "$data/${s}_$few.bam"
    samtools index "$data/${s}_${few}_few.bam"
  done
fi

out=$(mktemp -d "${TMPDIR:-/tmp}/run_many_contigs.XXXXXX")
if [[ -n ${KEEP:-} ]]; then trap 'echo "run_many_contigs: outputs kept in $out" >&2' EXIT
else trap 'rm -rf "$out"'  EXIT; fi

# Runs a shell command line under /usr/bin/time; prints "seconds peakMB", or
# ">TIMEOUT -" when it was stopped. A failure stops the benchmark. A run
# shorter than REPEAT_UNDER seconds (default 5) is made REPEAT times in all
# (default 3) and gives the median time and the largest peak: on a shared
# machine one short run can be off by a quarter.
measure() {
  local rc=0 n=0 runs=${REPEAT:-3}
  : >"$out/times"
  while ((n < runs)); do
    timeout "$TIMEOUT" /usr/bin/time -f "%e %M" -o "$out/time" bash -c "$1" || rc=$?
    if ((rc == 124)); then echo ">$TIMEOUT -"; return; fi
    ((rc == 0)) || { echo "run_many_contigs: failed ($rc): $1" >&2; exit 1; }
    tail -n 1 "$out/time" >>"$out/times"
    n=$((n + 1))
    awk -v limit="${REPEAT_UNDER:-5}" 'END { exit !($1 < limit) }' "$out/time" || break
  done
  sort -n "$out/times" | awk '{ t[NR] = $1; if ($2 > m) m = $2 }
    END { printf "%.2f %.0f", t[int((NR + 1) / 2)], m / 1024 }'
}

# Every record of the input, and one contig line per reference contig.
same_records() {
  [[ $(samtools view -c "$1") == $(samtools view -c "$2") ]] ||
    { echo "run_many_contigs: $1 lacks records of $2" >&2; exit 1; }
}
all_contigs() {
  [[ $(bcftools view -h "$1" | grep -c '^##contig=') == $(wc -l < "$2.fai") ]] ||
    { echo "run_many_contigs: $1 lacks contig lines" >&2; exit 1; }
}

declare -A RES  # "row|case" -> "seconds peakMB"
rows=()
row() { [[ " ${rows[*]} " == *" $1 "* ]] || rows+=("$1"); }

run_case() {  # case label, contig count, sample suffix
  local c=$1 n=$2 sfx=$3 o=$out/$1
  local ref=$data/ref_$n.fa bam=$data/normal_$n$sfx.bam tbam=$data/tumor_$n$sfx.bam
  local k="'$K' -t $THREADS -r '$ref' --temp_dir '$o'"
  mkdir -p "$o"
  cat "$ref" "$bam" "$tbam" >/dev/null  # warm the page cache for both sides
  echo "== $c contigs: $(samtools view -c "$bam") + $(samtools view -c "$tbam") reads" >&2

  row ReadWriter
  RES["ReadWriter|$c"]=$(measure "$k -i '$bam' --algo ReadWriter '$o/rw.bam' 2>'$o/rw.log'")
  [[ ${RES["ReadWriter|$c"]} == ">"* ]] || same_records "$o/rw.bam" "$bam"
  if ((PEERS)); then
    row "  samtools view --write-index"
    RES["  samtools view --write-index|$c"]=$(measure \
      "samtools view -@$THREADS -b --write-index -o '$o/st.bam##idx##$o/st.bam.bai' '$bam'")
  fi

  row LocusCollector+Dedup
  RES["LocusCollector+Dedup|$c"]=$(measure "$k -i '$bam' --algo LocusCollector '$o/score.gz' 2>'$o/lc.log' \
    && $k -i '$bam' --algo Dedup --score_info '$o/score.gz' --metrics '$o/dedup.txt' '$o/dedup.bam' 2>'$o/dedup.log'")
  [[ ${RES["LocusCollector+Dedup|$c"]} == ">"* ]] || same_records "$o/dedup.bam" "$bam"
  if ((PEERS)); then
    row "  samtools fixmate+markdup"
    RES["  samtools fixmate+markdup|$c"]=$(measure "samtools collate -@$THREADS -O -u '$bam' '$o/collate' \
      | samtools fixmate -@$THREADS -m -u - - | samtools sort -@$THREADS -u -T '$o/sort' - \
      | samtools markdup -@$THREADS - '$o/md.bam' 2>/dev/null")
  fi

  row Genotyper
  RES["Genotyper|$c"]=$(measure "$k -i '$bam' --algo Genotyper '$o/gt.vcf.gz' 2>'$o/gt.log'")
  [[ ${RES["Genotyper|$c"]} == ">"* ]] || all_contigs "$o/gt.vcf.gz" "$ref"
  row Haplotyper
  RES["Haplotyper|$c"]=$(measure "$k -i '$bam' --algo Haplotyper '$o/hc.vcf.gz' 2>'$o/hc.log'")
  [[ ${RES["Haplotyper|$c"]} == ">"* ]] || all_contigs "$o/hc.vcf.gz" "$ref"
  if ((BCFTOOLS)); then
    row "  bcftools mpileup | call"
    RES["  bcftools mpileup | call|$c"]=$(measure "bcftools mpileup -f '$ref' '$bam' 2>/dev/null \
      | bcftools call -mv -Oz -o '$o/bcf.vcf.gz' 2>/dev/null")
  fi

  row CoverageMetrics
  RES["CoverageMetrics|$c"]=$(measure "$k -i '$bam' --algo CoverageMetrics '$o/cov' 2>'$o/cov.log'")
  if ((PEERS)); then
    row "  samtools coverage"
    RES["  samtools coverage|$c"]=$(measure "samtools coverage -o '$o/st.cov' '$bam'")
  fi

  row TNsnv
  RES["TNsnv|$c"]=$(measure "$k -i '$tbam' -i '$bam' --algo TNsnv --tumor_sample TUMOR --normal_sample NORMAL \
    '$o/tn.vcf.gz' 2>'$o/tn.log'")
  [[ ${RES["TNsnv|$c"]} == ">"* ]] || all_contigs "$o/tn.vcf.gz" "$ref"
  [[ -n ${KEEP:-} ]] || rm -rf "$o"
}

cases=()
for n in $COUNTS; do run_case "$n" "$n" ""; cases+=("$n"); done
if [[ " $COUNTS " == *" $few "* ]]; then run_case "${few}-1%" "$few" _few; cases+=("${few}-1%"); fi

# --- the table ----------------------------------------------------------------
first=${cases[0]}
echo
echo "kestrova $("$K" --version 2>/dev/null | head -1), -t $THREADS, $MB Mb, $PAIRS pairs per sample ($data)"
echo "each cell: wall seconds / peak MB; x: time over the time at $first contigs (peer rows: ours over the peer's)"
printf '%-36s' "run"
for c in "${cases[@]}"; do printf ' %22s' "$c contigs"; done
echo
last=""
for r in "${rows[@]}"; do
  printf '%-36s' "$r"
  for c in "${cases[@]}"; do
    read -r t m <<<"${RES["$r|$c"]}"
    if [[ $r == "  "* ]]; then
      read -r ot _ <<<"${RES["$last|$c"]}"
      x=$(awk -v a="$ot" -v b="$t" 'BEGIN { if (a ~ /^>/ || b + 0 <= 0) print "-"; else printf "%.2f", a / b }')
    else
      read -r ft _ <<<"${RES["$r|$first"]}"
      x=$(awk -v a="$t" -v b="$ft" 'BEGIN { if (a ~ /^>/ || b + 0 <= 0) print "-"; else printf "%.2f", a / b }')
    fi
    printf ' %22s' "$t / $m x$x"
  done
  echo
  [[ $r == "  "* ]] || last=$r
done
