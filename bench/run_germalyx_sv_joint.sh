#!/usr/bin/env bash
# Germalyx gVCFs of three samples with structural variants planted by
# mason_variator, joint genotyped by DARAreded. Samples A and B carry the same
# variants (sv.vcf: inversions, large indels, translocations, duplications at
# RATE per base each, default 1e-5, SEED default 5) read with their own
# simulator seeds; C carries its own (variator seed SEED + 1). Genome of MB Mb
# (default 1), PAIRS pairs of 2x150 per sample (default 100000 per Mb, about
# 30x), aligned by bwa mem; made once under BENCH_DIR (default
# ${TMPDIR:-/tmp}/kestrova-germalyx-sv-joint-bench) and reused.
# Runs kestrova -t THREADS (default 8) --algo Germalyx --var_type bnd
# --emit_mode gvcf per sample and --algo DARAreded over the three, then
# prints the breakend sites of the joint output: those within WINDOW bases
# (default 10) of a planted breakpoint of A and B or of C, which samples carry
# a breakend allele there, and how many sites merged alleles of different
# lengths; bcftools must read every file without a warning.
# Run by hand after a build: bench/run_germalyx_sv_joint.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8} MB=${MB:-1} SEED=${SEED:-5} RATE=${RATE:-1e-5} WINDOW=${WINDOW:-10}
PAIRS=${PAIRS:-$(awk -v m="$MB" 'BEGIN { printf "%d", m * 100000 }')}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-germalyx-sv-joint-bench}
K=$(cd "$BUILD_DIR" && pwd)/kestrova
MASON=/usr/lib/seqan/bin  # seqan-apps installs its tools off the PATH
[[ -x $K ]] || { echo "run_germalyx_sv_joint: build $K first (scripts/build)" >&2; exit 1; }
for tool in bwa samtools bcftools "$MASON/mason_variator" "$MASON/mason_simulator"; do
  command -v "$tool" >/dev/null || { echo "run_germalyx_sv_joint: $tool not found (scripts/setup)" >&2; exit 1; }
done
mkdir -p "$BENCH_DIR"
cd "$BENCH_DIR"
variants() {  # seed, output VCF
  "$MASON/mason_variator" -q -ir ref.fa -ov "$2" --seed "$1" --snp-rate 0 --small-indel-rate 0 \
    --sv-indel-rate "$RATE" --sv-inversion-rate "$RATE" --sv-translocation-rate "$RATE" \
    --sv-duplication-rate "$RATE" >/dev/null 2>&1
}
sample() {  # name, variant VCF, simulator seed
  [[ -s $1.bam.bai ]] && return
  "$MASON/mason_simulator" -q --seed "$3" --num-threads "$THREADS" -ir ref.fa -iv "$2" -n "$PAIRS" \
    --illumina-read-length 150 -o "$1.r1.fq" -or "$1.r2.fq" >/dev/null 2>&1
  bwa mem -t "$THREADS" -R "@RG\tID:$1\tSM:$1" ref.fa "$1.r1.fq" "$1.r2.fq" 2>/dev/null |
    samtools sort -@ "$THREADS" -o "$1.bam" - 2>/dev/null
  samtools index "$1.bam"
  rm -f "$1.r1.fq" "$1.r2.fq"
}
if [[ ! -s sv_c.vcf ]]; then
  /usr/bin/python3 -c "
import random, sys
r = random.Random($SEED)
s = ''.join(r.choice('ACGT') for _ in range(int($MB * 1000000)))
sys.stdout.write('>s1\n' + ''.join(s[i:i + 60] + '\n' for i in range(0, len(s), 60)))" > ref.fa
  samtools faidx ref.fa
  bwa index ref.fa 2>/dev/null
  variants "$SEED" sv.vcf
  variants $((SEED + 1)) sv_c.vcf
fi
sample A sv.vcf "$SEED"
sample B sv.vcf $((SEED + 1))
sample C sv_c.vcf $((SEED + 2))
out=$(mktemp -d "${TMPDIR:-/tmp}/run_germalyx_sv_joint.XXXXXX")
trap 'rm -rf "$out"' EXIT
for s in A B C; do
  "$K" -t "$THREADS" -r ref.fa -i "$s.bam" --algo Germalyx --var_type bnd --emit_mode gvcf "$out/$s.g.vcf.gz" \
    2>/dev/null
done
/usr/bin/time -f "%e %U %S" -o "$out/time" "$K" -t "$THREADS" -r ref.fa --algo DARAreded \
  -v "$out/A.g.vcf.gz" -v "$out/B.g.vcf.gz" -v "$out/C.g.vcf.gz" "$out/joint.vcf.gz" 2>/dev/null
awk '{ printf "kestrova DARAreded over 3 Germalyx gVCFs, %d threads: %.2f s wall, %.2f s cpu\n", t, $1, $2 + $3 }' \
  t="$THREADS" "$out/time"
for f in A.g.vcf.gz B.g.vcf.gz C.g.vcf.gz joint.vcf.gz; do
  echo "bcftools view $f: $(bcftools view "$out/$f" 2>&1 >/dev/null | wc -l) lines on standard error"
done
# Planted breakpoints: every record's position, its END, and the end of a deleted stretch.
planted() {
  grep -v '^#' "$1" | awk '{ print $2; if (match($8, /END=[0-9]+/)) print substr($8, RSTART + 4, RLENGTH - 4);
    if (length($4) > 1) print $2 + length($4) - 1 }' | sort -n -u
}
planted sv.vcf > "$out/planted_ab.txt"
planted sv_c.vcf > "$out/planted_c.txt"
for s in A B C; do
  bcftools query -i 'INFO/SVTYPE="BND"' -f '%POS\t%ALT\n' "$out/$s.g.vcf.gz" > "$out/$s.txt"
done
bcftools query -i 'INFO/SVTYPE="BND"' -f '%POS\t%ALT\t%INFO/BNDHAP\t[%GT\t]\n' "$out/joint.vcf.gz" > "$out/joint.txt"
/usr/bin/python3 - "$out" "$WINDOW" <<'PY'
import bisect, os, sys
out, w = sys.argv[1], int(sys.argv[2])
def ints(name):
    return sorted(int(x) for x in open(os.path.join(out, name)))
ab, c = ints("planted_ab.txt"), ints("planted_c.txt")
def near(p, s):
    i = bisect.bisect_left(s, p - w)
    return i < len(s) and s[i] <= p + w
own = {}
for s in "ABC":
    own[s] = {}
    for line in open(os.path.join(out, s + ".txt")):
        pos, alts = line.rstrip("\n").split("\t")
        own[s][int(pos)] = [a for a in alts.split(",") if a[0] == "." or a[-1] == "."]
sites, merged, multi = [], 0, 0
for line in open(os.path.join(out, "joint.txt")):
    f = line.rstrip("\n").split("\t")
    pos, alts = int(f[0]), f[1].split(",")
    bnd = [i + 1 for i, a in enumerate(alts) if a[0] == "." or a[-1] == "."]
    carriers = "".join(s for s, gt in zip("ABC", f[3:6]) if any(str(k) in gt.replace("|", "/").split("/") for k in bnd))
    sites.append((pos, carriers))
    multi += len(bnd) > 1
    calls = [a for s in "ABC" for a in own[s].get(pos, [])]
    merged += len(set(calls)) > len(bnd)
def count(pred):
    return sum(1 for p, k in sites if pred(p, k))
print("joint breakend sites: %d; with more than one breakend allele: %d; merging alleles of different lengths: %d"
      % (len(sites), multi, merged))
print("near a breakpoint of A and B: %d, carried by both A and B: %d, by C too: %d"
      % (count(lambda p, k: near(p, ab)), count(lambda p, k: near(p, ab) and "A" in k and "B" in k),
         count(lambda p, k: near(p, ab) and "C" in k and not near(p, c))))
print("near a breakpoint of C only: %d, carried by C: %d, by A or B too: %d"
      % (count(lambda p, k: near(p, c) and not near(p, ab)), count(lambda p, k: near(p, c) and not near(p, ab) and "C" in k),
         count(lambda p, k: near(p, c) and not near(p, ab) and ("A" in k or "B" in k))))
print("near no planted breakpoint: %d" % count(lambda p, k: not near(p, ab) and not near(p, c)))
PY
echo "bcftools query -f '%POS %ALT %INFO/BNDHAP [%GT ]' of the joint output (first 3 breakends, cut at 150 characters):"
bcftools query -i 'INFO/SVTYPE="BND"' -f '%POS %ALT %INFO/BNDHAP [%GT ]\n' "$out/joint.vcf.gz" | head -3 | cut -c1-150
