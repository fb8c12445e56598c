#!/usr/bin/env bash
# Times the artifact metrics and the contamination estimate on a 30x
# simulation (bench/make_sim_bam.sh with a random reference of MB Mb, default
# 20, made once under BENCH_DIR, default ${TMPDIR:-/tmp}/kestrova-coverage-bench,
# and reused: the same simulation as bench/run_coverage.sh's):
#   SequenceArtifactMetricsAlgo at 1 and THREADS (8) threads against
#   PicardCommandLine CollectSequencingArtifactMetrics (single-threaded) with
#   the same limits; the targets: ours at 1 thread at most 0.5x Picard's time,
#   and at least 6x faster at THREADS than at 1 thread;
#   ContaminationAssessment --type READGROUP over a population VCF of SITES
#   (100000) sites drawn on the reference (a genotype VCF calling the
#   simulated sample homozygous ALT at every site): no peer, so it prints
#   sites and bases per second at 1 and THREADS threads and the speed-up
#   (target: at least 6).
# Prints the load average beside the figures: under load they are indicative.
# Run by hand after a build: bench/run_artifacts.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
MB=${MB:-20}
SITES=${SITES:-100000}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-coverage-bench}
K=$BUILD_DIR/kestrova
[[ -x $K ]] || { echo "run_artifacts: build $K first (scripts/build)" >&2; exit 1; }
for tool in samtools bgzip tabix PicardCommandLine; do
  command -v $tool >/dev/null || { echo "run_artifacts: $tool not found (scripts/setup)" >&2; exit 1; }
done

sim=$BENCH_DIR/sim_$MB
THREADS=$THREADS bench/make_sim_bam.sh "$sim" "random:$MB" >&2
ref=$sim/ref.fa
bam=$sim/sim.bam
[[ -s $sim/ref.dict ]] || samtools dict -o "$sim/ref.dict" "$ref"
out=$(mktemp -d "${TMPDIR:-/tmp}/run_artifacts.XXXXXX")
trap 'rm -rf "$out"' EXIT
source bench/seconds.sh

# Population and genotype VCFs: SITES single-base sites spread over the
# reference, the minor allele frequency drawn at random.
pop=$sim/pop_$SITES.vcf.gz
calls=$sim/calls_$SITES.vcf.gz
if [[ ! -s $pop.tbi ]]; then
  /usr/bin/python3 - "$ref" "$SITES" "$sim/pop.vcf" "$sim/calls.vcf" <<'PY'
import random, sys
ref_path, sites, pop_path, calls_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
contigs, name, seq = [], None, []
for line in open(ref_path):
    if line.startswith(">"):
        if name: contigs.append((name, "".join(seq)))
        name, seq = line[1:].split()[0], []
    else:
        seq.append(line.strip())
contigs.append((name, "".join(seq)))
total = sum(len(s) for _, s in contigs)
rng = random.Random(5)
with open(pop_path, "w") as pop, open(calls_path, "w") as calls:
    head = "##fileformat=VCFv4.2\n" + "".join(f"##contig=<ID={n},length={len(s)}>\n" for n, s in contigs)
    pop.write(head + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    calls.write(head + '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
                "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsim\n")
    for n, s in contigs:
        count = sites * len(s) // total
        for p in sorted(rng.sample(range(100, len(s) - 100), count)):
            r = s[p]
            a = rng.choice([b for b in "ACGT" if b != r])
            f = rng.uniform(0.05, 0.5)
            pop.write(f"{n}\t{p + 1}\t.\t{r}\t{a}\t.\tPASS\tCEU={{{a}={f:.3f},{r}}}\n")
            calls.write(f"{n}\t{p + 1}\t.\t{r}\t{a}\t50\tPASS\t.\tGT\t1/1\n")
PY
  bgzip -f -c "$sim/pop.vcf" > "$pop" && tabix -f -p vcf "$pop"
  bgzip -f -c "$sim/calls.vcf" > "$calls" && tabix -f -p vcf "$calls"
  rm -f "$sim/pop.vcf" "$sim/calls.vcf"
fi

art() { "$K" -t "$1" -r "$ref" -i "$bam" --algo SequenceArtifactMetricsAlgo "$out/art$1" 2>"$out/art$1.log"; }
picard_art() {
  PicardCommandLine CollectSequencingArtifactMetrics I="$bam" R="$ref" O="$out/picard" CONTEXT_SIZE=1 \
    MINIMUM_QUALITY_SCORE=20 MINIMUM_MAPPING_QUALITY=30 MINIMUM_INSERT_SIZE=60 MAXIMUM_INSERT_SIZE=600 \
    FILE_EXTENSION= >"$out/picard.log" 2>&1
}
cont() {
  "$K" -t "$1" -r "$ref" -i "$bam" --algo ContaminationAssessment --type READGROUP --pop_vcf "$pop" \
    --genotype_vcf "$calls" "$out/cont$1.txt" 2>"$out/cont$1.log" || [[ $? -le 4 ]]
}

cat "$bam" "$ref" >/dev/null  # warm the page cache
a1=$(seconds art 1)
an=$(seconds art "$THREADS")
pa=$(seconds picard_art) || { cat "$out/picard.log" >&2; exit 1; }
c1=$(seconds cont 1)
cn=$(seconds cont "$THREADS")
bases=$((MB * 1000000))  # the genome positions traversed

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $MB Mb at 30x, $SITES population sites"
printf '%-44s %10s %10s %10s\n' what ours peer ratio
awk -v a="$a1" -v p="$pa" 'BEGIN { printf "%-44s %10.3f %10.3f %10.3f  (target <= 0.5)\n", "SequenceArtifactMetricsAlgo -t 1 vs Picard", a, p, a / p }'
awk -v a="$an" -v p="$pa" -v t="$THREADS" 'BEGIN { printf "%-44s %10.3f %10.3f %10.3f\n", "SequenceArtifactMetricsAlgo -t " t " vs Picard", a, p, a / p }'
awk -v a="$a1" -v b="$an" -v t="$THREADS" 'BEGIN { printf "%-44s %10.3f %10.3f %10.2fx (target >= 6)\n", "SequenceArtifactMetricsAlgo -t 1 / -t " t, a, b, a / b }'
awk -v a="$c1" -v s="$SITES" -v g="$bases" 'BEGIN { printf "%-44s %10.3f  %.0f sites/s, %.0f bases/s\n", "ContaminationAssessment READGROUP -t 1", a, s / a, g / a }'
awk -v a="$cn" -v s="$SITES" -v g="$bases" -v t="$THREADS" 'BEGIN { printf "%-44s %10.3f  %.0f sites/s, %.0f bases/s\n", "ContaminationAssessment READGROUP -t " t, a, s / a, g / a }'
awk -v a="$c1" -v b="$cn" -v t="$THREADS" 'BEGIN { printf "%-44s %10.2fx (target >= 6)\n", "ContaminationAssessment -t 1 / -t " t, a / b }'
