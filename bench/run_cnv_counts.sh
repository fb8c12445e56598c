#!/usr/bin/env bash
# Times CNV's read counting per target (--create_coverage) over SAMPLES
# exome-like BAMs (default 20; tests/data/algo/cnv/make_exome_normals.py with
# 2000 targets at 50-100x, aligned by bwa mem unless DIRECT=1) against
# `samtools bedcov -c` over the same BAMs and the same (processed) targets, at
# -t 8 and at -t 1; checks that both count the same; then times panel creation
# from a read-count file of TARGETS x 40 samples (default 200000).
# Prints the times, ours / samtools at -t 8 (target: at most 0.5) and
# -t 1 / -t 8 (target: at least 6). Wall times on a shared machine are noisy:
# the load average is printed with them.
# Run by hand after a build: bench/run_cnv_counts.sh   (BUILD_DIR defaults to build;
# WORK=dir keeps the simulated samples between runs)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SAMPLES=${SAMPLES:-20}
TARGETS=${TARGETS:-200000}
# The simulated genome is 4 Mb: shards of the default 1 Mb would leave half of
# 8 threads idle, as a whole exome never does.
TRAVERSE=${TRAVERSE:-100000}
BIN=$BUILD_DIR/kestrova
PY=/usr/bin/python3
[[ -x $BIN ]] || { echo "run_cnv_counts: build $BIN first (scripts/build)" >&2; exit 1; }
if [[ -n ${WORK:-} ]]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/run_cnv_counts.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

if [[ ! -f $work/sim/truth.tsv ]]; then
  echo "simulating $SAMPLES samples in $work/sim ..." >&2
  $PY tests/data/algo/cnv/make_exome_normals.py "$work/sim" --samples "$SAMPLES" --targets 2000 \
    --depth 50-100 --threads 8 ${DIRECT:+--direct} >/dev/null
fi
inputs=()
bams=()
for b in "$work"/sim/s*.bam; do inputs+=(-i "$b"); bams+=("$b"); done

now() { date +%s.%N; }
# a / b, or a - b with "-": awk does the arithmetic, as the other benches.
calc() { awk -v a="$1" -v b="$3" -v op="$2" 'BEGIN { print (op == "-" ? a - b : a / b) }'; }
run_ours() {  # threads
  local t0 t1
  t0=$(now)
  (cd "$work" && "$OLDPWD/$BIN" -t "$1" --traverse_param "$TRAVERSE" -r "$work/sim/ref.fa" "${inputs[@]}" --algo CNV \
      --target "$work/sim/targets.bed" --debug 1 --create_coverage "$work/ours_t$1.tsv" 2>"$work/ours_t$1.log")
  t1=$(now)
  calc "$t1" - "$t0"
}

ours8=$(run_ours 8)
ours1=$(run_ours 1)
t0=$(now)
samtools bedcov -c "$work/processed.bed" "${bams[@]}" >"$work/bedcov.tsv"
t1=$(now)
peer=$(calc "$t1" - "$t0")

# The count columns must agree (ours: after the name; bedcov: after the depth sums).
n=${#bams[@]}
if ! diff -q <(grep -v '^#' "$work/ours_t8.tsv" | grep -v '^contig' | cut -f4-) \
             <(awk -v n="$n" 'BEGIN{OFS="\t"} {o=$4; for (i=5+n; i<=4+2*n; i++) o=o OFS $i; print o}' "$work/bedcov.tsv") >/dev/null; then
  echo "run_cnv_counts: counts differ from samtools bedcov" >&2
  exit 1
fi
cmp -s "$work/ours_t1.tsv" "$work/ours_t8.tsv" || { echo "run_cnv_counts: -t 1 and -t 8 differ" >&2; exit 1; }

# Panel creation from a large read-count file.
$PY - "$work/big.tsv" "$TARGETS" <<'PYEOF'
import sys
import numpy as np
path, targets = sys.argv[1], int(sys.argv[2])
rng = np.random.default_rng(5)
samples = 40
eff = np.exp(rng.normal(0, 0.35, targets))
depth = rng.uniform(50, 100, samples)
counts = rng.poisson(np.outer(eff, depth) * np.exp(rng.normal(0, 0.08, (targets, samples))))
with open(path, "w") as f:
    f.write("##fileFormat  = tsv\n##title= Read counts per target and sample\n")
    f.write("contig\tstart\tstop\tname\t" + "\t".join(f"n{s:02d}" for s in range(samples)) + "\n")
    per = targets // 20 + 1
    for t in range(targets):
        c, i = divmod(t, per)
        f.write(f"chr{c + 1}\t{1000 * i}\t{1000 * i + 200}\tt{t}\t" + "\t".join(map(str, counts[t])) + "\n")
PYEOF
t0=$(now)
"$BIN" -r "$work/sim/ref.fa" --algo CNV --coverage "$work/big.tsv" --create_pon "$work/big.h5" 2>"$work/big.log"
t1=$(now)
pon=$(calc "$t1" - "$t0")

printf 'load: %s\n' "$(uptime | sed 's/.*load average: //')"
printf 'counts over %d BAMs: ours -t 8 %.2f s, -t 1 %.2f s; samtools bedcov -c %.2f s\n' "$n" "$ours8" "$ours1" "$peer"
printf 'ratio ours(-t 8) / samtools: %.3f (target <= 0.5)\n' "$(calc "$ours8" / "$peer")"
printf 'speed-up -t 1 / -t 8: %.2f (target >= 6)\n' "$(calc "$ours1" / "$ours8")"
printf 'panel creation from %d targets x 40 samples: %.2f s\n' "$TARGETS" "$pon"
