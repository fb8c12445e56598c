#!/usr/bin/env bash
# Simulates the hard set of the haplotype caller's benchmarks and aligns it:
#   bench/make_hard_sim.sh OUT_DIR
# bench/make_hard_truth.py writes a repeat-rich reference of MB Mb (default 3)
# and a diploid truth with clustered variants, indels up to 50 bases and
# tandem-repeat expansions and contractions (SEED, default 11).
# mason_simulator reads PAIRS pairs (default 100000 per Mb, about 30x) of
# READ_LENGTH bases (150) from the truth's two haplotypes; DUP_RATE (0.03) of
# the pairs are copied again under other names as PCR duplicates; bwa mem
# aligns them with a read group, samtools fixes mates and sorts, and the
# duplicates are marked (DEDUP=samtools: samtools markdup, the default;
# DEDUP=kestrova: kestrova's LocusCollector and Dedup, once built).
# THREADS (8) is handed to the tools.
# Writes OUT_DIR/ref.fa (+ .fai, bwa index), truth.vcf.gz (+ .tbi) and
# sim.bam (+ .bai), and mason's true alignments of the reads as true.bam
# (+ .bai); existing outputs are kept.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
MB=${MB:-3} SEED=${SEED:-11} READ_LENGTH=${READ_LENGTH:-150} THREADS=${THREADS:-8}
PAIRS=${PAIRS:-$(awk -v m="$MB" 'BEGIN { printf "%d", m * 100000 }')}
DUP_RATE=${DUP_RATE:-0.03} DEDUP=${DEDUP:-samtools}
MASON=/usr/lib/seqan/bin  # seqan-apps installs its tools off the PATH
for tool in bwa samtools bcftools tabix "$MASON/mason_simulator"; do
  command -v "$tool" >/dev/null || { echo "make_hard_sim: $tool not found (scripts/setup)" >&2; exit 1; }
done
mkdir -p "$out"
cd "$out"
[[ -s sim.bam.bai ]] && exit 0

[[ -s ref.fa && -s truth.vcf ]] || /usr/bin/python3 "$here/make_hard_truth.py" . "$MB" "$SEED"
samtools faidx ref.fa
[[ -s ref.fa.bwt ]] || bwa index ref.fa 2>/dev/null

"$MASON/mason_simulator" -q --seed "$SEED" --num-threads "$THREADS" -ir ref.fa -iv truth.vcf \
  -n "$PAIRS" --illumina-read-length "$READ_LENGTH" -o r1.fq -or r2.fq -oa true.sam >/dev/null 2>&1
# mason's own alignments of the reads: the truth each read carries.
samtools sort -@ "$THREADS" -o true.bam true.sam 2>/dev/null && samtools index true.bam && rm -f true.sam
# PCR duplicates: the same fragment read again under another name.
/usr/bin/python3 - "$DUP_RATE" "$SEED" <<'PY'
import random, sys
rate, rng = float(sys.argv[1]), random.Random(int(sys.argv[2]))
def records(path):
    with open(path) as f:
        while True:
            rec = [f.readline() for _ in range(4)]
            if not rec[0]:
                return
            yield rec
dups1, dups2 = [], []
for i, (a, b) in enumerate(zip(records("r1.fq"), records("r2.fq"))):
    if rng.random() < rate:
        for rec, into in ((a, dups1), (b, dups2)):
            name = rec[0][1:].split()[0]
            into.append(["@dup%d_%s\n" % (i, name.split("/")[0])] + rec[1:])
for path, dups in (("r1.fq", dups1), ("r2.fq", dups2)):
    with open(path, "a") as f:
        for rec in dups:
            f.writelines(rec)
PY
bwa mem -t "$THREADS" -R '@RG\tID:sim\tSM:sim\tLB:lib1\tPL:ILLUMINA' ref.fa r1.fq r2.fq 2>/dev/null |
  samtools fixmate -m - - | samtools sort -@ "$THREADS" -o sorted.bam - 2>/dev/null
case $DEDUP in
  samtools) samtools markdup -@ "$THREADS" sorted.bam sim.bam ;;
  kestrova)
    K=${KESTROVA:-$here/../build/kestrova}
    samtools index sorted.bam
    "$K" -t "$THREADS" -r ref.fa -i sorted.bam --algo LocusCollector score.gz 2>/dev/null
    "$K" -t "$THREADS" -r ref.fa -i sorted.bam --algo Dedup --score_info score.gz --metrics dedup.txt sim.bam \
      2>/dev/null
    rm -f score.gz score.gz.tbi sorted.bam.bai ;;
  *) echo "make_hard_sim: DEDUP is samtools or kestrova" >&2; exit 1 ;;
esac
samtools index sim.bam
bgzip -f truth.vcf
tabix -f -p vcf truth.vcf.gz
rm -f r1.fq r2.fq sorted.bam
