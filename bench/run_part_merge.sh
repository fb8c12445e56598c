#!/usr/bin/env bash
# What a merge of a split run's gVCF parts costs, against an older build,
# side by side: each build cuts the 30x sample of the check-cost set
# (bench/run_check_cost.sh makes it under BENCH_DIR) into SHARDS gVCF parts
# (default 8) with its own Haplotyper, then merges them, PAIRS times a build
# (default 9), alternating, one thread pinned to CORE (default 14). Printed:
# the median CPU seconds of each build's merge, the median of the pairs'
# new / old ratios and its range, the instructions of one merge of each
# (valgrind's cachegrind; COUNT=0 skips it), and whether the merged outputs
# and the whole run's records agree.
#   OLD_BUILD=path/to/old/kestrova bench/run_part_merge.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-check-cost}
NEW_BUILD=${NEW_BUILD:-build/kestrova}
OLD=${OLD_BUILD:?usage: OLD_BUILD=path/to/old/kestrova bench/run_part_merge.sh}
SHARDS=${SHARDS:-8}
PAIRS=${PAIRS:-9}
CORE=${CORE:-14}
THREADS=${THREADS:-8}
COUNT=${COUNT:-1}
in=$BENCH_DIR/inputs
ref=$in/s1/ref.fa bam=$in/s4/s4.bam
[[ -s $bam.bai && -s $ref.fai ]] || { echo "run_part_merge: run bench/run_check_cost.sh first for $in" >&2; exit 1; }
for b in "$NEW_BUILD" "$OLD"; do [[ -x $b ]] || { echo "run_part_merge: no build at $b" >&2; exit 1; }; done
work=$BENCH_DIR/part_merge
mkdir -p "$work/old" "$work/new"

# The shards: each contig of the .fai in stretches of about equal length,
# SHARDS in all (at least one a contig).
shards=$(awk -v n="$SHARDS" '{ name[NR] = $1; len[NR] = $2; total += $2 }
  END {
    for (i = 1; i <= NR; ++i) {
      k = int(n * len[i] / total + 0.5); if (k < 1) k = 1
      step = int((len[i] + k - 1) / k)
      for (s = 1; s <= len[i]; s += step) { e = s + step - 1; if (e > len[i]) e = len[i]; print name[i] ":" s "-" e }
    }
  }' "$ref.fai")

# Each build's parts, made once.
for side in old new; do
  bin=$NEW_BUILD; [[ $side == old ]] && bin=$OLD
  i=0
  for s in $shards; do
    i=$((i + 1))
    part=$work/$side/p$i.g.vcf.gz
    [[ -s $part.tbi ]] && continue
    "$bin" -t "$THREADS" -r "$ref" -i "$bam" --shard "$s" --algo Haplotyper --emit_mode gvcf "$part" \
      2>"$work/$side/make.log" || { tail "$work/$side/make.log" >&2; exit 1; }
  done
done
parts() { local i; for i in $(seq 1 "$(wc -w <<<"$shards")"); do printf '%s ' "$work/$1/p$i.g.vcf.gz"; done; }

# CPU seconds (user + sys) of one pinned merge.
timed() {  # binary, side
  rm -f "$work/$2/merged.g.vcf.gz"*
  # shellcheck disable=SC2046
  python3 - "$CORE" "$work/$2/merge.log" "$1" --algo Haplotyper --merge "$work/$2/merged.g.vcf.gz" $(parts "$2") <<'PY'
import resource, subprocess, sys
core, log, command = sys.argv[1], sys.argv[2], sys.argv[3:]
with open(log, "w") as f:
    code = subprocess.call(["taskset", "-c", core] + command, stdout=f, stderr=f)
use = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.4f" % (use.ru_utime + use.ru_stime) if code == 0 else "failed")
PY
}
records() { bgzip -dc "$1" | grep -v -e '^##.*[Cc]ommand' -e '^##KestrovaPart='; }

cat "$work"/*/p*.g.vcf.gz >/dev/null  # warm the page cache
echo "old: $OLD"
echo "new: $NEW_BUILD"
echo "$(wc -w <<<"$shards") gVCF parts of $bam; $PAIRS pairs, alternating, pinned to core $CORE; load average $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/pairs"
for ((p = 0; p < PAIRS; ++p)); do
  o=$(timed "$OLD" old) n=$(timed "$NEW_BUILD" new)
  [[ $o != failed && $n != failed ]] || { echo "run_part_merge: a merge failed (see $work/*/merge.log)" >&2; exit 1; }
  echo "$o $n" >>"$work/pairs"
done
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mo=$(awk '{ print $1 }' "$work/pairs" | median) mn=$(awk '{ print $2 }' "$work/pairs" | median)
ratios=$(awk '{ printf "%.4f\n", $2 / $1 }' "$work/pairs" | sort -g)
printf 'cpu: old %.3f s, new %.3f s; new / old median %.3f, range %.3f-%.3f\n' "$mo" "$mn" \
  "$(median <<<"$ratios")" "$(head -1 <<<"$ratios")" "$(tail -1 <<<"$ratios")"
if [[ $COUNT != 0 ]]; then
  count() {  # binary, side
    rm -f "$work/$2/merged.g.vcf.gz"* "$work/$2/cg.out"
    # shellcheck disable=SC2046
    valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file="$work/$2/cg.out" "$1" --algo Haplotyper \
      --merge "$work/$2/merged.g.vcf.gz" $(parts "$2") >/dev/null 2>&1
    awk '/^summary:/ { print $2 }' "$work/$2/cg.out"
  }
  io=$(count "$OLD" old) inew=$(count "$NEW_BUILD" new)
  printf 'instructions: old %d, new %d; new / old %.4f\n' "$io" "$inew" "$(awk -v a="$inew" -v b="$io" 'BEGIN { print a / b }')"
fi
if cmp -s <(records "$work/old/merged.g.vcf.gz") <(records "$work/new/merged.g.vcf.gz"); then
  echo "merged records: identical"
else
  echo "merged records: DIFFER"
fi
