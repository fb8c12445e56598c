#!/usr/bin/env bash
# Checks ContaminationAssessment on planted mixtures:
#   bench/contamination_mixtures.sh [OUT_DIR]
# Draws population minor-allele frequencies at SITES (3000) SNP sites of a
# random reference of MB (3) Mb, two individuals' genotypes from them, and
# simulates 30x of reads of each with mason_simulator from its own truth;
# aligns both with bwa mem under one read group, then mixes them at 0, 1, 2,
# 5 and 10 % (samtools view -s from each, samtools merge). Writes the
# population VCF (INFO entries like CEU={A=0.30,G}) and the main individual's
# genotype VCF, runs the estimate on each mixture and prints it against the
# planted fraction. Targets: for 1-10 % the interval holds the fraction and
# the estimate is within 0.5 points of it; at 0 %, at most 0.3 %.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
K=$(pwd)/$BUILD_DIR/kestrova
MB=${MB:-3} SITES=${SITES:-3000} THREADS=${THREADS:-8} SEED=${SEED:-3}
out=${1:-${TMPDIR:-/tmp}/kestrova-contamination-mixtures}
MASON=/usr/lib/seqan/bin
for tool in bwa samtools bgzip tabix "$MASON/mason_simulator"; do
  command -v "$tool" >/dev/null || { echo "contamination_mixtures: $tool not found (scripts/setup)" >&2; exit 1; }
done
[[ -x $K ]] || { echo "contamination_mixtures: build $K first" >&2; exit 1; }
mkdir -p "$out"
cd "$out"

if [[ ! -s ind1.bam.bai ]]; then
  /usr/bin/python3 - "$MB" "$SITES" "$SEED" <<'PY'
import random, sys
mb, sites, seed = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
seq = "".join(rng.choice("ACGT") for _ in range(mb * 1000000))
with open("ref.fa", "w") as f:
    f.write(">chrM1\n")
    for i in range(0, len(seq), 60):
        f.write(seq[i:i + 60] + "\n")
head = f"##fileformat=VCFv4.2\n##contig=<ID=chrM1,length={len(seq)}>\n"
fmt = '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
cols = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"
pop = open("pop.vcf", "w"); pop.write(head + cols + "\n")
truth = [open(f"truth{i}.vcf", "w") for i in (0, 1)]
for t in truth:
    t.write(head + fmt + cols + "\tFORMAT\tind\n")
calls = open("calls.vcf", "w"); calls.write(head + fmt + cols + "\tFORMAT\tind0\n")
for p in sorted(rng.sample(range(1000, len(seq) - 1000), sites)):
    major = seq[p]
    minor = rng.choice([b for b in "ACGT" if b != major])
    m = rng.uniform(0.05, 0.5)
    pop.write(f"chrM1\t{p + 1}\t.\t{major}\t{minor}\t.\tPASS\tCEU={{{minor}={m:.3f},{major}}}\n")
    for i, t in enumerate(truth):
        h = [int(rng.random() < m), int(rng.random() < m)]
        if i == 0:
            gt = "1/1" if h == [1, 1] else "0/1" if sum(h) else "0/0"
            calls.write(f"chrM1\t{p + 1}\t.\t{major}\t{minor}\t50\tPASS\t.\tGT\t{gt}\n")
        if sum(h):
            t.write(f"chrM1\t{p + 1}\t.\t{major}\t{minor}\t.\tPASS\t.\tGT\t{h[0]}|{h[1]}\n")
PY
  samtools faidx ref.fa
  bwa index ref.fa 2>/dev/null
  pairs=$((MB * 100000))
  for i in 0 1; do
    "$MASON/mason_simulator" -q --seed $((SEED + i)) --num-threads "$THREADS" -ir ref.fa -iv truth$i.vcf \
      -n "$pairs" --illumina-read-length 150 -o r1.fq -or r2.fq >/dev/null 2>&1
    bwa mem -t "$THREADS" -R '@RG\tID:mix\tSM:mix' ref.fa r1.fq r2.fq 2>/dev/null |
      samtools sort -@ "$THREADS" -o ind$i.bam - 2>/dev/null
    samtools index ind$i.bam
  done
  rm -f r1.fq r2.fq
  for name in pop calls; do bgzip -f $name.vcf && tabix -f -p vcf $name.vcf.gz; done
fi

printf '%-8s %10s %10s %10s %8s  %s\n' planted estimate low high sites verdict
for pct in 0 1 2 5 10; do
  keep=$(awk -v p="$pct" 'BEGIN { printf "%.4f", 1 - p / 100 }')
  take=$(awk -v p="$pct" 'BEGIN { printf "%.4f", p / 100 }')
  if [[ $pct == 0 ]]; then cp ind0.bam mix$pct.bam; else
    samtools view -b -s "$((SEED + 11))${keep#0}" -o main.bam ind0.bam
    samtools view -b -s "$((SEED + 12))${take#0}" -o other.bam ind1.bam
    samtools merge -f -o mix$pct.bam main.bam other.bam
  fi
  samtools index mix$pct.bam
  "$K" -t "$THREADS" -r ref.fa -i mix$pct.bam --algo ContaminationAssessment --pop_vcf pop.vcf.gz \
    --genotype_vcf calls.vcf.gz report$pct.txt 2>report$pct.log
  awk -F'\t' -v p="$pct" 'NR == 2 {
    ok = p == 0 ? $4 <= 0.3 : ($6 <= p && $7 >= p && ($4 - p <= 0.5 && p - $4 <= 0.5))
    printf "%-8s %10s %10s %10s %8s  %s\n", p "%", $4, $6, $7, $8, ok ? "ok" : "MISSED" }' report$pct.txt
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
