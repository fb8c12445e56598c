#!/usr/bin/env bash
# CNV calling against its peers, in two parts.
#
# 1. Segmentation beside DNAcopy: COUNT simulated log2-ratio signals (default
#    50, 100 to 200,000 probes; bench/make_cbs_signals.py) are smoothed and
#    segmented by bench/CbsSegmentBench and by DNAcopy's smooth.CNA plus
#    segment (tests/data/algo/cnv/dnacopy_segment.R) with undo.splits "none",
#    "prune" and "sdundo". Prints per signal and mode whether breakpoints and
#    probe counts are equal and the largest difference of the log2 means, then
#    the totals, and the time ratio (ours / DNAcopy's, at most 1 is the target)
#    on the 200,000-probe signal. DNAcopy's "prune" grows combinatorially with
#    the number of segments: it gets PRUNE_TIMEOUT seconds (default 300).
#    Both keep the best subset of a contig's change-points, removed anywhere;
#    ours searches the subsets without trying each, so it stays fast where
#    DNAcopy's runs out of time.
# 2. Calling beside cnvkit: 20 normals and one tumor with planted events of 5
#    to 500 targets (tests/data/algo/cnv/make_exome_normals.py --tumor_events);
#    our panel from the normals, then our calling run of the tumor (-t 8),
#    against `cnvkit batch` with the same normals and `cnvkit call`. Scores
#    both tools (bench/score_cnv_calls.py: event recall and precision at 50 %
#    reciprocal overlap and the right direction, breakpoints within one target,
#    median |log2 error| of called segments) and prints the time ratio of our
#    calling run to cnvkit's tumor step against its reference (target: at most
#    0.5), and of the whole runs, panel and reference included.
#
# Run by hand after a build: bench/run_cnv_calling.sh   (BUILD_DIR defaults to
# build; WORK=dir keeps signals and samples between runs; PARTS="1 2" by default)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
COUNT=${COUNT:-50}
PRUNE_TIMEOUT=${PRUNE_TIMEOUT:-300}
PARTS=${PARTS:-"1 2"}
BIN=$BUILD_DIR/kestrova
SEG=$BUILD_DIR/bench/CbsSegmentBench
PY=/usr/bin/python3
ORACLE=tests/data/algo/cnv/dnacopy_segment.R
for b in "$BIN" "$SEG"; do [[ -x $b ]] || { echo "run_cnv_calling: build $b first (scripts/build)" >&2; exit 1; }; done
if [[ -n ${WORK:-} ]]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/run_cnv_calling.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
echo "load: $(uptime)"

if [[ " $PARTS " == *" 1 "* ]]; then
  sig=$work/signals
  [[ -f $sig/done ]] || { $PY bench/make_cbs_signals.py "$sig" "$COUNT" && touch "$sig/done"; }
  declare -A same=() total=()
  for s in "$sig"/signal_*.tsv; do
    base=${s%.tsv}
    name=$(basename "$base")
    probes=$(wc -l < "$s")
    for mode in none sdundo prune; do
      limit=0
      [[ $mode == prune ]] && limit=$PRUNE_TIMEOUT
      if ! timeout "$limit" Rscript "$ORACLE" "$s" "$base.R" "$mode" > "$base.R.$mode.time" 2>&1; then
        echo "$name $probes $mode dnacopy-timeout"
        continue
      fi
      "$SEG" "$s" "$base.ours" "$mode" > "$base.ours.$mode.time"
      verdict=$($PY - "$base.ours.$mode.seg.tsv" "$base.R.$mode.seg.tsv" <<'PYEOF'
import sys
def load(p):
    return sorted((l.split("\t")[0], int(l.split("\t")[1]), int(l.split("\t")[2]), int(l.split("\t")[3]),
                   float(l.split("\t")[4])) for l in open(p) if l.strip())
a, b = load(sys.argv[1]), load(sys.argv[2])
same = [x[:4] for x in a] == [x[:4] for x in b]
diff = max((abs(x[4] - y[4]) for x, y in zip(a, b)), default=0) if same else float("nan")
print("%s %d %d %.2e" % ("equal" if same else "DIFFERENT", len(a), len(b), diff))
PYEOF
)
      ours_t=$(awk '{print $3}' "$base.ours.$mode.time")
      r_t=$(awk '{print $2}' "$base.R.$mode.time")
      echo "$name $probes $mode $verdict ours=${ours_t}s dnacopy=${r_t}s"
      total[$mode]=$((${total[$mode]:-0} + 1))
      [[ $verdict == equal* ]] && same[$mode]=$((${same[$mode]:-0} + 1))
      if [[ $mode == none && $probes -ge 150000 ]]; then
        echo "segmentation of $probes probes: ours ${ours_t}s, DNAcopy ${r_t}s, ratio $(awk -v a="$ours_t" -v b="$r_t" 'BEGIN{printf "%.2f", a/b}')"
      fi
    done
  done
  for mode in none sdundo prune; do
    echo "undo $mode: segmentations equal to DNAcopy's (breakpoints and probe counts): ${same[$mode]:-0} of ${total[$mode]:-0}"
  done
fi

if [[ " $PARTS " == *" 2 "* ]]; then
  sim=$work/exome
  if [[ ! -f $sim/done ]]; then
    $PY tests/data/algo/cnv/make_exome_normals.py "$sim" --contigs 4 --contig_len 5000000 --targets 6000 \
      --samples 21 --depth 40-80 --gain_sample -1 --direct --tumor_events 24 --threads 4 > /dev/null
    touch "$sim/done"
  fi
  normals=()
  for i in $(seq -w 1 20); do normals+=("$sim/s$i.bam"); done
  tumor=$sim/s21.bam
  inputs=()
  for n in "${normals[@]}"; do inputs+=(-i "$n"); done
  t0=$(date +%s.%N)
  "$BIN" -t 8 -r "$sim/ref.fa" "${inputs[@]}" --algo CNV --target "$sim/targets.bed" --create_pon "$work/pon.h5" \
    2> "$work/pon.log"
  t1=$(date +%s.%N)
  "$BIN" -t 8 -r "$sim/ref.fa" -i "$tumor" --algo CNV --pon "$work/pon.h5" "$work/tumor_cnv" 2> "$work/call.log"
  t2=$(date +%s.%N)
  ours_pon=$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b-a}')
  ours_call=$(awk -v a="$t1" -v b="$t2" 'BEGIN{print b-a}')

  ck=$work/cnvkit
  rm -rf "$ck"
  mkdir -p "$ck"
  t0=$(date +%s.%N)
  cnvkit batch --normal "${normals[@]}" --targets "$sim/targets.bed" --fasta "$sim/ref.fa" \
    --output-reference "$ck/ref.cnn" --output-dir "$ck" -p 8 > "$ck/ref.log" 2>&1
  t1=$(date +%s.%N)
  cnvkit batch "$tumor" -r "$ck/ref.cnn" --output-dir "$ck" -p 8 > "$ck/batch.log" 2>&1
  t2=$(date +%s.%N)
  cnvkit call "$ck/s21.cns" -o "$ck/s21.call.cns" > "$ck/call.log" 2>&1
  t3=$(date +%s.%N)
  ck_ref=$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b-a}')
  ck_call=$(awk -v a="$t1" -v b="$t3" 'BEGIN{print b-a}')

  $PY bench/score_cnv_calls.py "$sim/events.tsv" ours "$work/tumor_cnv" "$work/tumor_cnv.tn.tsv" \
    cnvkit "$ck/s21.call.cns" "$ck/s21.cnr"
  echo "calling run: ours ${ours_call}s, cnvkit batch+call against its reference ${ck_call}s, ratio $(awk -v a="$ours_call" -v b="$ck_call" 'BEGIN{printf "%.2f", a/b}')"
  echo "with panel/reference: ours $(awk -v a="$ours_pon" -v b="$ours_call" 'BEGIN{print a+b}')s, cnvkit $(awk -v a="$ck_ref" -v b="$ck_call" 'BEGIN{print a+b}')s, ratio $(awk -v a="$ours_pon" -v b="$ours_call" -v c="$ck_ref" -v d="$ck_call" 'BEGIN{printf "%.2f", (a+b)/(c+d)}')"
fi
echo "load: $(uptime)"
