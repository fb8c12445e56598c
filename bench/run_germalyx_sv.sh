#!/usr/bin/env bash
# Germalyx's breakend alleles at structural variants planted by mason_variator
# (inversions, large indels, translocations and duplications, rate RATE per
# base each, default 1e-5) in a random genome of MB Mb (default 1, SEED
# default 5), read by mason_simulator (PAIRS pairs of 2x150, default 100000
# per Mb, about 30x) and aligned by bwa mem, made once under BENCH_DIR
# (default ${TMPDIR:-/tmp}/kestrova-germalyx-sv-bench) and reused.
# Runs kestrova -t THREADS (default 8) --algo Germalyx --var_type bnd and
# prints how many planted breakpoints have a breakend record within WINDOW
# bases (default 10) and how many breakend records lie that close to one,
# then a few records as bcftools query reads them (ALT, SVTYPE, BNDHAP).
# Run by hand after a build: bench/run_germalyx_sv.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8} MB=${MB:-1} SEED=${SEED:-5} RATE=${RATE:-1e-5} WINDOW=${WINDOW:-10}
PAIRS=${PAIRS:-$(awk -v m="$MB" 'BEGIN { printf "%d", m * 100000 }')}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-germalyx-sv-bench}
K=$(cd "$BUILD_DIR" && pwd)/kestrova
MASON=/usr/lib/seqan/bin  # seqan-apps installs its tools off the PATH
[[ -x $K ]] || { echo "run_germalyx_sv: build $K first (scripts/build)" >&2; exit 1; }
for tool in bwa samtools bcftools "$MASON/mason_variator" "$MASON/mason_simulator"; do
  command -v "$tool" >/dev/null || { echo "run_germalyx_sv: $tool not found (scripts/setup)" >&2; exit 1; }
done
mkdir -p "$BENCH_DIR"
cd "$BENCH_DIR"
if [[ ! -s sim.bam.bai ]]; then
  /usr/bin/python3 -c "
import random, sys
r = random.Random($SEED)
s = ''.join(r.choice('ACGT') for _ in range(int($MB * 1000000)))
sys.stdout.write('>s1\n' + ''.join(s[i:i + 60] + '\n' for i in range(0, len(s), 60)))" > ref.fa
  samtools faidx ref.fa
  bwa index ref.fa 2>/dev/null
  "$MASON/mason_variator" -q -ir ref.fa -ov sv.vcf --seed "$SEED" --snp-rate 0 --small-indel-rate 0 \
    --sv-indel-rate "$RATE" --sv-inversion-rate "$RATE" --sv-translocation-rate "$RATE" \
    --sv-duplication-rate "$RATE" >/dev/null 2>&1
  "$MASON/mason_simulator" -q --seed "$SEED" --num-threads "$THREADS" -ir ref.fa -iv sv.vcf -n "$PAIRS" \
    --illumina-read-length 150 -o r1.fq -or r2.fq >/dev/null 2>&1
  bwa mem -t "$THREADS" -R '@RG\tID:sim\tSM:sim' ref.fa r1.fq r2.fq 2>/dev/null |
    samtools sort -@ "$THREADS" -o sim.bam - 2>/dev/null
  samtools index sim.bam
  rm -f r1.fq r2.fq
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/run_germalyx_sv.XXXXXX")
trap 'rm -rf "$out"' EXIT
/usr/bin/time -f "%e %U %S" -o "$out/time" \
  "$K" -t "$THREADS" -r ref.fa -i sim.bam --algo Germalyx --var_type bnd "$out/bnd.vcf.gz" 2>/dev/null
echo "input: $BENCH_DIR/sim.bam ($(samtools view -c sim.bam) reads over $MB Mb), $(grep -vc '^#' sv.vcf) planted SV records"
awk '{ printf "kestrova Germalyx --var_type bnd, %d threads: %.2f s wall, %.2f s cpu\n", t, $1, $2 + $3 }' \
  t="$THREADS" "$out/time"
bcftools query -f '%POS %ALT %INFO/SVTYPE\n' "$out/bnd.vcf.gz" > "$out/calls.txt"
# Planted breakpoints: every record's position, its END, and the end of a deleted stretch.
grep -v '^#' sv.vcf | awk '{ print $2; if (match($8, /END=[0-9]+/)) print substr($8, RSTART + 4, RLENGTH - 4);
  if (length($4) > 1) print $2 + length($4) - 1 }' | sort -n -u > "$out/planted.txt"
/usr/bin/python3 - "$out/planted.txt" "$out/calls.txt" "$WINDOW" <<'PY'
import bisect, sys
planted = [int(x) for x in open(sys.argv[1])]
calls = [l.split() for l in open(sys.argv[2])]
w = int(sys.argv[3])
bnd = [int(c[0]) for c in calls if c[2] == "BND"]
def near(p, sorted_list):
    i = bisect.bisect_left(sorted_list, p - w)
    return i < len(sorted_list) and sorted_list[i] <= p + w
bs = sorted(bnd)
found = sum(near(p, bs) for p in planted)
good = sum(near(b, planted) for b in bnd)
print("planted breakpoints with a breakend within %d bases: %d of %d (%.1f %%)" % (w, found, len(planted), 100.0 * found / max(len(planted), 1)))
print("breakend records within %d bases of a planted breakpoint: %d of %d (%.1f %%)" % (w, good, len(bnd), 100.0 * good / max(len(bnd), 1)))
PY
echo "bcftools query -f '%ALT %INFO/SVTYPE %INFO/BNDHAP' (first 3 breakends, cut at 120 characters):"
bcftools query -i 'INFO/SVTYPE="BND"' -f '%ALT %INFO/SVTYPE %INFO/BNDHAP\n' "$out/bnd.vcf.gz" | head -3 | cut -c1-120
