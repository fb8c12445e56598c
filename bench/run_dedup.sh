#!/usr/bin/env bash
# Times duplicate marking in two passes, LocusCollector then Dedup, with
# THREADS threads (default 8) against
#   samtools collate | samtools fixmate -m | samtools sort | samtools markdup
# with THREADS threads, and against PicardCommandLine MarkDuplicates
# OPTICAL_DUPLICATE_PIXEL_DISTANCE=100, on one BAM of MOLECULES simulated
# molecules (default 900000: about 4 million reads on 50 Mb) with PCR and
# optical duplicates, made once under BENCH_DIR (default
# ${TMPDIR:-/tmp}/kestrova-dedup-bench) by the fixture's simulator
# tests/data/algo/dedup/simulate_duplicates.py and reused. Prints the times
# and ratios, then checks the result against Picard's: the share of records
# whose duplicate flag agrees, counting the reads of exact score ties apart
# (which of those is kept is down to each tool's tie rule; at least 99.9 % of
# the others must agree), and both metrics rows.
# Run by hand after a build: bench/run_dedup.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
MOLECULES=${MOLECULES:-900000}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-dedup-bench}
PY=/usr/bin/python3
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_dedup: build $K first (scripts/build)" >&2; exit 1; }
for tool in samtools PicardCommandLine; do
  command -v $tool >/dev/null || { echo "run_dedup: $tool not found (scripts/setup)" >&2; exit 1; }
done

mkdir -p "$BENCH_DIR"
in=$BENCH_DIR/sim_$MOLECULES.bam
if [[ ! -s $in.bai ]]; then
  echo "generating $in ..." >&2
  $PY tests/data/algo/dedup/simulate_duplicates.py "$BENCH_DIR" "$MOLECULES" 11 500 \
    | samtools sort -@"$THREADS" -o "$in" - 2>/dev/null
  samtools index "$in"
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/run_dedup.XXXXXX")
trap 'rm -rf "$out"' EXIT

source bench/seconds.sh

cat "$in" >/dev/null  # warm the page cache for every side
ours=$(seconds sh -c "'$K' -t $THREADS -i '$in' --temp_dir '$out' --algo LocusCollector '$out/score.gz' \
  && '$K' -t $THREADS -i '$in' --temp_dir '$out' --algo Dedup --score_info '$out/score.gz' \
       --metrics '$out/ours.metrics' '$out/ours.bam'" 2>"$out/ours.log")
[[ -s $out/ours.bam ]] || { cat "$out/ours.log" >&2; echo "run_dedup: kestrova failed" >&2; exit 1; }
samtools_time=$(seconds sh -c "samtools collate -@$THREADS -O -u '$in' '$out/collate' \
  | samtools fixmate -@$THREADS -m -u - - | samtools sort -@$THREADS -u -T '$out/sort' - \
  | samtools markdup -@$THREADS -d 100 - '$out/samtools.bam' 2>/dev/null")
picard_time=$(seconds sh -c "PicardCommandLine -Xmx4g MarkDuplicates I='$in' O='$out/picard.bam' \
  M='$out/picard.metrics' OPTICAL_DUPLICATE_PIXEL_DISTANCE=100 VALIDATION_STRINGENCY=SILENT TMP_DIR='$out' \
  >'$out/picard.log' 2>&1")
[[ -s $out/picard.bam ]] || { tail "$out/picard.log" >&2; echo "run_dedup: Picard failed" >&2; exit 1; }

echo "input: $in ($(stat -c %s "$in") bytes, $(samtools idxstats "$in" | awk '{n += $3 + $4} END {print n}') reads)"
printf '%-62s %10s\n' "run" "seconds"
printf '%-62s %10.2f\n' "kestrova LocusCollector + Dedup, $THREADS threads" "$ours"
printf '%-62s %10.2f\n' "samtools collate | fixmate -m | sort | markdup, $THREADS threads" "$samtools_time"
printf '%-62s %10.2f\n' "Picard MarkDuplicates" "$picard_time"
awk -v a="$ours" -v b="$samtools_time" 'BEGIN { printf "ratio ours/samtools: %.3f (target 0.5 or below)\n", a / b }'
awk -v a="$ours" -v b="$picard_time" 'BEGIN { printf "ratio ours/Picard:   %.3f (target 0.25 or below)\n", a / b }'

# Flags against Picard's, record by record (both keep the input's order).
$PY tests/data/algo/dedup/score_ties.py "$in" | sort -u >"$out/ties"
paste <(samtools view "$out/ours.bam" | cut -f 1,2) <(samtools view "$out/picard.bam" | cut -f 1,2) \
  | awk -v ties="$out/ties" '
      BEGIN { while ((getline n < ties) > 0) tie[n] = 1 }
      $1 != $3 { print "run_dedup: the outputs differ in their records" > "/dev/stderr"; bad = 1; exit 1 }
      { d = (int($2 / 1024) % 2) != (int($4 / 1024) % 2)
        if ($1 in tie) { t++; td += d } else { n++; nd += d; if (d && shown++ < 10) print "  differs: " $0 } }
      END { if (bad) exit 1
            printf "duplicate flags: %d of %d records agree with Picard (%.4f %%) outside score ties;", n - nd, n, 100 * (n - nd) / n
            printf " %d of %d records in score ties differ\n", td, t
            if ((n - nd) < 0.999 * n) { print "run_dedup: below 99.9 %" > "/dev/stderr"; exit 1 } }'
echo "metrics, ours then Picard's:"
grep -A1 '^LIBRARY' "$out/ours.metrics"
grep -A1 '^LIBRARY' "$out/picard.metrics" | tail -1
