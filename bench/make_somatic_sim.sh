#!/usr/bin/env bash
# Simulates the planted somatic set of the tumor-normal benchmarks and aligns it:
#   bench/make_somatic_sim.sh OUT_DIR
# bench/make_hard_truth.py writes the repeat-rich reference of MB Mb (default 5)
# and a diploid germline truth; bench/make_somatic_truth.py plants somatic SNVs
# and indels in the VAF bands BANDS (default "5 10 20 40"; SNVS and INDELS per
# band, defaults 300 and 75; sites stay 500 bases apart, so a 1 Mb set holds
# fewer, e.g. SNVS=200 INDELS=50, and too many stop the script at once)
# and writes the known-site files.
# mason_simulator reads 2x READ_LENGTH (150) pairs: the tumor, about TUMOR_X
# (90) deep, from nested clones (10, 10, 20, 40 and 20 % of its fragments from
# the genomes carrying the bands from 5, 10, 20, 40 % up and none), so that
# every band has its exact VAF; the normal, about NORMAL_X (30) deep, from the
# germline genome. bwa mem aligns them with read groups SM TUMOR and SM NORMAL.
# mason gives its mismatches qualities near those of right bases (30-40 where
# about 1 base in 250 is wrong), so that sequencing errors at a few reads look
# like real low-fraction variants to any caller that trusts base qualities:
# the aligned BAMs (kept as *.raw.bam) are recalibrated by kestrova's QualCal
# with the germline truth as known sites, as a real pipeline does before
# somatic calling (the kestrova of BUILD_DIR, default build, beside this folder;
# RECALIBRATE=0 keeps the aligned BAMs as they are).
# THREADS (8) is handed to the tools.
# Writes in OUT_DIR: ref.fa (+ .fai, bwa index), tumor.bam, normal.bam (+ .bai),
# and bgzipped, tabix-indexed somatic.vcf.gz (INFO BAND), germline.vcf.gz,
# af.vcf.gz (germline resource, AF 0.2 and decoys), pon.vcf.gz, dbsnp.vcf.gz,
# cosmic.vcf.gz. Made once per OUT_DIR: existing outputs are kept.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
MB=${MB:-5} SEED=${SEED:-23} READ_LENGTH=${READ_LENGTH:-150} THREADS=${THREADS:-8}
TUMOR_X=${TUMOR_X:-90} NORMAL_X=${NORMAL_X:-30}
export SNVS=${SNVS:-300} INDELS=${INDELS:-75} BANDS=${BANDS:-5 10 20 40} PON_SOMATIC=${PON_SOMATIC:-20}
MASON=/usr/lib/seqan/bin  # seqan-apps installs its tools off the PATH
for tool in bwa samtools bcftools tabix bgzip "$MASON/mason_simulator"; do
  command -v "$tool" >/dev/null || { echo "make_somatic_sim: $tool not found (scripts/setup)" >&2; exit 1; }
done
RECALIBRATE=${RECALIBRATE:-1}
K=$(cd "$here/.." && pwd)/${BUILD_DIR:-build}/kestrova
[[ $RECALIBRATE == 0 || -x $K ]] || { echo "make_somatic_sim: build $K first (scripts/build)" >&2; exit 1; }
mkdir -p "$out"
cd "$out"

recalibrate() {  # stem: $stem.bam (aligned) -> $stem.raw.bam, and $stem.bam recalibrated
  [[ $RECALIBRATE == 0 ]] && return
  [[ -s $1.raw.bam.bai ]] || { mv "$1.bam" "$1.raw.bam"; mv "$1.bam.bai" "$1.raw.bam.bai"; }
  "$K" -t "$THREADS" -r ref.fa -i "$1.raw.bam" --algo QualCal -k germline.vcf.gz "$1.qcal.table" 2>"$1.qcal.log"
  "$K" -t "$THREADS" -r ref.fa -i "$1.raw.bam" -q "$1.qcal.table" --algo ReadWriter "$1.bam" 2>>"$1.qcal.log"
}
aligned() { [[ ( -s $1.bam.bai || -s $1.raw.bam.bai ) ]]; }
if aligned tumor && aligned normal && [[ -s cosmic.vcf.gz.tbi ]]; then
  # Sets made before the recalibration step get it now.
  for stem in tumor normal; do [[ -s $stem.raw.bam.bai && -s $stem.bam.bai ]] || recalibrate "$stem"; done
  exit 0
fi

[[ -s ref.fa && -s truth.vcf ]] || /usr/bin/python3 "$here/make_hard_truth.py" . "$MB" "$SEED"
/usr/bin/python3 "$here/make_somatic_truth.py" . "$SEED"
samtools faidx ref.fa
[[ -s ref.fa.bwt ]] || bwa index ref.fa 2>/dev/null

pairs() {  # depth -> read pairs over the whole reference
  awk -v m="$MB" -v x="$1" -v l="$READ_LENGTH" 'BEGIN { printf "%d", m * 1e6 * x / (2 * l) }'
}
simulate() {  # vcf, pairs, name prefix, seed, out stem
  "$MASON/mason_simulator" -q --seed "$4" --num-threads "$THREADS" -ir ref.fa -iv "$1" \
    -n "$2" --illumina-read-length "$READ_LENGTH" -o "$5.1.fq" -or "$5.2.fq" >/dev/null 2>&1
  # Read names unique across the clones.
  for m in 1 2; do
    awk -v p="$3" 'NR % 4 == 1 { sub(/^@/, "@" p) } { print }' "$5.$m.fq" > "$5.$m.tmp"
    mv "$5.$m.tmp" "$5.$m.fq"
  done
}

tumor_pairs=$(pairs "$TUMOR_X")
: > tumor.1.fq; : > tumor.2.fq
k=0
for share in 0.10 0.10 0.20 0.40 0.20; do
  k=$((k + 1))
  n=$(awk -v t="$tumor_pairs" -v s="$share" 'BEGIN { printf "%d", t * s }')
  simulate "clone$k.vcf" "$n" "c${k}_" "$((SEED * 10 + k))" "clone$k"
  cat "clone$k.1.fq" >> tumor.1.fq; cat "clone$k.2.fq" >> tumor.2.fq
  rm -f "clone$k.1.fq" "clone$k.2.fq"
done
simulate truth.vcf "$(pairs "$NORMAL_X")" "n_" "$((SEED * 10 + 9))" normal

align() {  # stem, sample
  bwa mem -t "$THREADS" -R "@RG\tID:$1\tSM:$2\tLB:lib_$1\tPL:ILLUMINA" ref.fa "$1.1.fq" "$1.2.fq" 2>/dev/null |
    samtools sort -@ "$THREADS" -o "$1.bam" - 2>/dev/null
  samtools index "$1.bam"
  rm -f "$1.1.fq" "$1.2.fq"
}
align tumor TUMOR
align normal NORMAL

for f in somatic germline af pon dbsnp cosmic; do
  bgzip -f "$f.vcf"
  tabix -f -p vcf "$f.vcf.gz"
done
recalibrate tumor
recalibrate normal
