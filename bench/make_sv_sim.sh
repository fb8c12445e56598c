#!/usr/bin/env bash
# Simulates the planted structural-variant set of the SV benchmarks:
#   bench/make_sv_sim.sh OUT_DIR
# bench/make_hard_truth.py writes the repeat-rich reference (MB Mb, default 6,
# in three contigs; above 2, for a second contig; SEED default 17). SURVIVOR simSV plants, without SNPs, 30
# deletions and insertions (about half each), 15 tandem duplications and 15
# inversions of 300 bases to 10 kb and 10 reciprocal translocations of 1 to
# 10 kb, giving the SV genome (sv.fasta) and the truth (sv.vcf, sv.bed).
# art_illumina (-ss HS25 -p -l 150 -m 400 -s 50) reads DEPTH-fold pairs
# (default 30) per sample: tumor_AF.bam for AF 0.5, 0.25 and 0.1 mixes reads
# of the SV genome and of the reference in that ratio; normal.bam holds reads
# of the reference alone; control_normal.bam, the germline control, is a
# second 0.5 mixture named NORMAL (every planted SV in both samples). bwa mem
# aligns with the read groups (SM TUMOR or NORMAL), samtools sorts and indexes.
# THREADS (8) is handed to the tools. Made once per OUT_DIR; existing outputs
# are kept.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
MB=${MB:-6} SEED=${SEED:-17} DEPTH=${DEPTH:-30} THREADS=${THREADS:-8}
# Translocations join two contigs, and make_hard_truth.py starts a second one
# only past 2 Mb.
if ! awk -v mb="$MB" 'BEGIN { exit !(mb + 0 > 2) }'; then
  echo "make_sv_sim: MB=$MB makes a reference of one contig; the translocations need two (MB above 2)" >&2
  exit 1
fi
for tool in bwa samtools SURVIVOR art_illumina; do
  command -v "$tool" >/dev/null || { echo "make_sv_sim: $tool not found (scripts/setup)" >&2; exit 1; }
done
mkdir -p "$out"
cd "$out"
[[ -s control_normal.bam.bai ]] && exit 0

[[ -s ref.fa ]] || /usr/bin/python3 "$here/make_hard_truth.py" . "$MB" "$SEED" >/dev/null
rm -f truth.vcf  # the small-variant truth of that script: not used here
[[ -s ref.fa.fai ]] || samtools faidx ref.fa
[[ -s ref.fa.bwt ]] || bwa index ref.fa 2>/dev/null

if [[ ! -s sv.fasta ]]; then
  cat > sv_params.txt <<'EOF'
PARAMETER FILE: DO JUST MODIFY THE VALUES AND KEEP THE SPACES!
DUPLICATION_minimum_length: 300
DUPLICATION_maximum_length: 10000
DUPLICATION_number: 15
INDEL_minimum_length: 300
INDEL_maximum_length: 10000
INDEL_number: 30
TRANSLOCATION_minimum_length: 1000
TRANSLOCATION_maximum_length: 10000
TRANSLOCATION_number: 10
INVERSION_minimum_length: 300
INVERSION_maximum_length: 10000
INVERSION_number: 15
INV_del_minimum_length: 600
INV_del_maximum_length: 800
INV_del_number: 0
INV_dup_minimum_length: 600
INV_dup_maximum_length: 800
INV_dup_number: 0
EOF
  SURVIVOR simSV ref.fa sv_params.txt 0 0 sv >/dev/null
  # It can refuse the planting and still exit 0.
  [[ -s sv.fasta ]] || { echo "make_sv_sim: SURVIVOR simSV made no sv.fasta in $out" >&2; exit 1; }
fi

# reads FASTA FOLD PREFIX SEED: art pairs named PREFIX..., as PREFIX_1.fq and PREFIX_2.fq.
reads() {
  [[ -s $3_1.fq ]] && return 0
  art_illumina -ss HS25 -p -l 150 -m 400 -s 50 -na -q -f "$2" -rs "$4" -d "$3" -i "$1" -o "$3_" >/dev/null
}
# align NAME SAMPLE ID PREFIX...: NAME.bam from the pairs of every PREFIX.
align() {
  [[ -s $1.bam.bai ]] && return 0
  local r1=() r2=() p
  for p in "${@:4}"; do r1+=("${p}_1.fq"); r2+=("${p}_2.fq"); done
  bwa mem -t "$THREADS" -R "@RG\tID:$3\tSM:$2" ref.fa <(cat "${r1[@]}") <(cat "${r2[@]}") 2>/dev/null |
    samtools sort -@ "$THREADS" -o "$1.bam" - 2>/dev/null
  samtools index "$1.bam"
}
fold() { awk -v d="$DEPTH" -v f="$1" 'BEGIN { printf "%g", d * f }'; }

for af in 0.5 0.25 0.1; do
  reads sv.fasta "$(fold "$af")" "sv${af}x" "$((SEED + 1))"
  reads ref.fa "$(fold "$(awk -v a="$af" 'BEGIN { print 1 - a }')")" "ref${af}x" "$((SEED + 2))"
  align "tumor_$af" TUMOR T "sv${af}x" "ref${af}x"
done
reads ref.fa "$DEPTH" normal "$((SEED + 3))"
align normal NORMAL N normal
reads sv.fasta "$(fold 0.5)" ctlsv "$((SEED + 4))"
reads ref.fa "$(fold 0.5)" ctlref "$((SEED + 5))"
align control_normal NORMAL N ctlsv ctlref
rm -f ./*.fq
