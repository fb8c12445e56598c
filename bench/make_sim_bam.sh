#!/usr/bin/env bash
# Simulates a diploid sample with planted SNPs and indels and aligns it:
#   bench/make_sim_bam.sh OUT_DIR [REF.fa | random:MB]
# The reference defaults to the first Mb of b37 chr17 kept in the shared test
# data; random:MB makes one of MB Mb of random bases in contigs of up to 4 Mb
# (for timings over many shards). mason_variator plants the variants
# (SNP_RATE, default 0.001; INDEL_RATE, 0.0005; indels of 1 to MAX_INDEL
# bases, default 8; no structural variants); a SNP it plants as two different
# ALTs (1|2) becomes a heterozygous REF/ALT SNP with the first ALT, so that
# the truth holds het and hom SNPs and het indels.
# mason_simulator reads PAIRS pairs (default 100000 per Mb, about 30x) of
# READ_LENGTH bases (150) from the two haplotypes; bwa mem aligns them with a
# read group, samtools fixes mates, sorts and marks duplicates. SEED (7) makes
# both simulations repeatable; THREADS (8) is handed to the tools.
# Writes OUT_DIR/ref.fa (+ .fai, bwa index), truth.vcf.gz (+ .tbi) and
# sim.bam (+ .bai), and mason's true alignments of the reads as true.bam
# (+ .bai); existing outputs are kept.
set -euo pipefail
out=$1
src=${2:-$(cd "$(dirname "$0")/.." && pwd)/../shared/testdata/gatk/src/test/resources/human_g1k_v37.chr17_1Mb.fasta}
SEED=${SEED:-7} READ_LENGTH=${READ_LENGTH:-150} THREADS=${THREADS:-8}
if [[ $src == random:* ]]; then PAIRS=${PAIRS:-$((${src#random:} * 100000))}; else PAIRS=${PAIRS:-100000}; fi
SNP_RATE=${SNP_RATE:-0.001} INDEL_RATE=${INDEL_RATE:-0.0005} MAX_INDEL=${MAX_INDEL:-8}
MASON=/usr/lib/seqan/bin  # seqan-apps installs its tools off the PATH
for tool in bwa samtools bcftools tabix "$MASON/mason_variator" "$MASON/mason_simulator"; do
  command -v "$tool" >/dev/null || { echo "make_sim_bam: $tool not found (scripts/setup)" >&2; exit 1; }
done
mkdir -p "$out"
cd "$out"
[[ -s sim.bam.bai ]] && exit 0

if [[ ! -s ref.fa && $src == random:* ]]; then
  /usr/bin/python3 - "${src#random:}" "$SEED" > ref.fa <<'PY'
import random, sys
mb, seed = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(seed)
left, n = mb * 1000000, 0
while left > 0:
    size = min(left, 4000000)
    left -= size
    n += 1
    seq = "".join(rng.choice("ACGT") for _ in range(size))
    print(f">r{n}")
    for i in range(0, size, 60):
        print(seq[i:i + 60])
PY
fi
[[ -s ref.fa ]] || cp "$src" ref.fa
samtools faidx ref.fa
[[ -s ref.fa.bwt ]] || bwa index ref.fa 2>/dev/null

"$MASON/mason_variator" -q -s "$SEED" -ir ref.fa -n 2 --snp-rate "$SNP_RATE" \
  --small-indel-rate "$INDEL_RATE" --min-small-indel-size 1 --max-small-indel-size "$MAX_INDEL" \
  --sv-indel-rate 0 --sv-inversion-rate 0 --sv-translocation-rate 0 --sv-duplication-rate 0 \
  -ov raw.vcf >/dev/null 2>&1
# mason leaves FORMAT "." beside its genotypes: name the column GT.
awk 'BEGIN { OFS = "\t" }
  /^##/ { print; next }
  /^#CHROM/ { print "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">"; print; next }
  { if ($10 == "1|2" || $10 == "2|1") { split($5, a, ","); $5 = a[1]; $10 = $10 == "1|2" ? "1|0" : "0|1" }
    $9 = "GT"; print }' raw.vcf > truth.vcf

"$MASON/mason_simulator" -q --seed "$SEED" --num-threads "$THREADS" -ir ref.fa -iv truth.vcf \
  -n "$PAIRS" --illumina-read-length "$READ_LENGTH" -o r1.fq -or r2.fq -oa true.sam >/dev/null 2>&1
# mason's own alignments of the reads: the truth each read carries.
samtools sort -@ "$THREADS" -o true.bam true.sam 2>/dev/null && samtools index true.bam && rm -f true.sam
bwa mem -t "$THREADS" -R '@RG\tID:sim\tSM:sim' ref.fa r1.fq r2.fq 2>/dev/null |
  samtools fixmate -m - - | samtools sort -@ "$THREADS" - 2>/dev/null |
  samtools markdup -@ "$THREADS" - sim.bam
samtools index sim.bam
bgzip -f truth.vcf
tabix -f -p vcf truth.vcf.gz
rm -f r1.fq r2.fq raw.vcf
