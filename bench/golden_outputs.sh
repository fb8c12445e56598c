#!/usr/bin/env bash
# Records what one kestrova binary writes on the fixture runs of the tests, as
# text with everything that changes from run to run masked, so that
#   bench/golden_outputs.sh OUT_OLD old/kestrova
#   bench/golden_outputs.sh OUT_NEW new/kestrova
#   diff -r OUT_OLD OUT_NEW
# is empty when a change of the code leaves the output alone.
#
# usage: bench/golden_outputs.sh [-b BUILD_DIR] [-s SOURCE_DIR] OUTDIR [KESTROVA_BINARY]
#   KESTROVA_BINARY  default SOURCE_DIR/build/kestrova
#   BUILD_DIR        the build whose tests/fixtures/ (genotyper, genotyper150,
#                    joint, cohort, somatic, sv, varcal, tnmodel, modeltraining,
#                    tncnv, realign, rna_spliced) the runs read; default the
#                    binary's folder. Give both runs the same one so that only
#                    the binary differs.
#   SOURCE_DIR       the tree whose tests/data/ the runs read; default the tree
#                    this script is in.
#
# Covered, mostly with 1 and with 4 threads: the Haplotyper (VCF, gVCF,
# --given, --bam_output, sharded runs merged), Germalyx (VCF, gVCF, the
# breakend fixture), DARAreded over the gVCFs of the tests, the Genotyper at
# ploidy 1, 2 and 3, LocusCollector, Dedup and QualCal; the tumor-normal
# callers, TNsv and SVSolver, VarCal, ApplyVarCal and VariantEvaluator, the
# two learned filters, CNV and TNcnv, the metrics, the Realigner, RNA
# splitting and a Python script, each on its small fixture; with the shared
# test data present, the real NA12878 slices and third-party gVCFs too. The
# groups of runs go side by side: about 20 s on an idle machine.
#
# Masked: the ##...CommandLine and ##kestrova... header lines keep their key
# and ID only, @PG lines lose CL and VN, Dedup's metrics their command line;
# the paths of the scratch folder, the fixtures, the test data and the binary
# read <WORK>, <FIXTURES>, <DATA>, <SHARED> and <KESTROVA>. A model file is
# recorded by its readable header lines alone: its payload is sealed under a
# fresh key each run (the files its application writes show the model).
# Indexes: a .tbi or .bai embeds the file offsets of records, which move with
# the masked header lines, so it is recorded by what it answers (the records
# of each contig's middle third, and samtools idxstats for a BAM) in
# NAME.index; only where nothing of the indexed file was masked (the
# LocusCollector score files) is the decompressed index's checksum added.
# The linear .idx of a plain-text output is skipped.
# Each output FILE of a run becomes OUTDIR/GROUP/NAME(.vcf|.sam|.txt|.table).
set -euo pipefail

usage() {
  echo "usage: $0 [-b BUILD_DIR] [-s SOURCE_DIR] OUTDIR [KESTROVA_BINARY]" >&2
  exit 2
}
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=""
while getopts "b:s:" opt; do
  case $opt in
    b) BUILD=$OPTARG ;;
    s) SRC=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -ge 1 && $# -le 2 ]] || usage
OUT=$1
BIN=${2:-$SRC/build/kestrova}
[[ -x $BIN ]] || { echo "golden_outputs: $BIN is not an executable (build it first: scripts/build)" >&2; exit 1; }
BIN=$(cd "$(dirname "$BIN")" && pwd)/$(basename "$BIN")
BUILD=$(cd "${BUILD:-$(dirname "$BIN")}" && pwd)
SRC=$(cd "$SRC" && pwd)
FIX=$BUILD/tests/fixtures
DATA=$SRC/tests/data
SHARED=$(cd "$SRC/.." && pwd)/shared/testdata
PY=/usr/bin/python3
for f in genotyper/given.vcf.gz.tbi genotyper150/given.vcf.gz.tbi joint/truth.vcf cohort/truth.vcf \
  somatic/cosmic.vcf.gz.tbi sv/done varcal/truth_list.tsv tnmodel/empty.vcf.gz.tbi modeltraining/done \
  tncnv/expected_tumor.het realign/input.bam.bai rna_spliced/rna.bam.bai; do
  [[ -e $FIX/$f ]] || {
    echo "golden_outputs: $FIX/$f is missing; make the fixtures with" \
      "cmake --build $BUILD --target genotyper_fixture genotyper150_fixture joint_fixture cohort_fixture" \
      "somatic_fixture sv_fixture varcal_fixture tnmodel_fixture modeltraining_fixture tncnv_fixture" \
      "realign_fixture readme_fixtures" >&2
    exit 1
  }
done
for tool in samtools bcftools tabix bgzip perl h5dump; do
  command -v $tool >/dev/null || { echo "golden_outputs: $tool not found (scripts/setup)" >&2; exit 1; }
done
[[ -e $OUT && -n $(ls -A "$OUT") ]] && { echo "golden_outputs: $OUT is not empty" >&2; exit 1; }
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/golden_outputs.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/logs"
export WORK FIX DATA SHARED BIN
started=$SECONDS

# Run-specific text of standard input replaced by fixed words.
mask() {
  perl -pe '
    BEGIN { @paths = map { [$ENV{$_}, $_ eq "BIN" ? "KESTROVA" : $_ eq "FIX" ? "FIXTURES" : $_] }
                     sort { length($ENV{$b}) <=> length($ENV{$a}) } qw(WORK FIX DATA SHARED BIN); }
    for my $p (@paths) { s/\Q$p->[0]\E/<$p->[1]>/g; }
    if (/^##([^=]*CommandLine[^=]*|kestrova[^=]*)=/i) {
      my $key = $1;
      my ($id) = /^##[^=]*=<ID=([^,>]*)/;
      $_ = "##$key=" . (defined $id ? "<ID=$id,<masked>>" : "<masked>") . "\n";
    }
    s/^(#\w*CommandLine:).*/$1 <masked>/;
    if (/^\@PG\t/) { s/\t(CL|VN):[^\t\n]*/\t$1:<masked>/g; }
  '
}

# kestrova ARGS..., its standard error kept for a failure's report.
k() {
  local log
  log=$(mktemp "$WORK/logs/XXXXXX")
  if ! "$BIN" "$@" >"$log" 2>&1; then
    echo "golden_outputs: failed: $BIN $*" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
}

# Middle third of every contig of an indexed VCF or BAM: "region records md5".
index_answers() {  # file, vcf|bam
  local file=$1 kind=$2 contigs contig length lo hi lines
  if [[ $kind == bam ]]; then
    samtools idxstats "$file"
    contigs=$(samtools view -H "$file" | awk -F'\t' '$1 == "@SQ" { for (i = 2; i <= NF; ++i) {
      if ($i ~ /^SN:/) n = substr($i, 4); if ($i ~ /^LN:/) l = substr($i, 4) } print n, l }')
  else
    contigs=$(tabix -H "$file" | sed -n 's/^##contig=<ID=\([^,>]*\),length=\([0-9]*\).*/\1 \2/p')
  fi
  while read -r contig length; do
    [[ -n $length ]] || continue
    lo=$((length / 3 + 1)) hi=$((2 * length / 3))
    if [[ $kind == bam ]]; then
      lines=$(samtools view "$file" "$contig:$lo-$hi" | mask)
    else
      lines=$(tabix "$file" "$contig:$lo-$hi" | mask)
    fi
    printf '%s:%d-%d %d %s\n' "$contig" "$lo" "$hi" "$(grep -c . <<<"$lines" || true)" \
      "$(md5sum <<<"$lines" | cut -d' ' -f1)"
  done <<<"$contigs"
}

# OUTDIR/GROUP/NAME.vcf from the VCF FILE (plain or bgzipped), and NAME.index
# from its .tbi.
vcf() {  # file, group/name
  local file=$1 dest=$OUT/$2
  mkdir -p "$(dirname "$dest")"
  if [[ $file == *.gz ]]; then bgzip -dc "$file"; else cat "$file"; fi | mask >"$dest.vcf"
  if [[ -e $file.tbi ]]; then
    index_answers "$file" vcf >"$dest.index"
    if cmp -s <(bgzip -dc "$file") "$dest.vcf"; then
      echo "decompressed .tbi md5 $(bgzip -dc "$file.tbi" | md5sum | cut -d' ' -f1)" >>"$dest.index"
    fi
  fi
}

# OUTDIR/GROUP/NAME.sam from a BAM (samtools view -h), and NAME.index from its .bai.
bam() {  # file, group/name
  local file=$1 dest=$OUT/$2
  mkdir -p "$(dirname "$dest")"
  samtools view -h --no-PG "$file" | mask >"$dest.sam"
  if [[ -e $file.bai ]]; then index_answers "$file" bam >"$dest.index"; fi
}

# OUTDIR/GROUP/NAME.EXT from a text file.
text() {  # file, group/name.ext
  mkdir -p "$(dirname "$OUT/$2")"
  mask <"$1" >"$OUT/$2"
}

W=$WORK
G=$FIX/genotyper
G150=$FIX/genotyper150
J=$FIX/joint
C=$FIX/cohort
S=$FIX/somatic
SV=$FIX/sv
V=$FIX/varcal
TM=$FIX/tnmodel
MT=$FIX/modeltraining
TC=$FIX/tncnv
RA=$FIX/realign
RNA=$FIX/rna_spliced
B=$WORK/bnd
short=$DATA/readdata/bam/short.bam
bref=$DATA/readdata/bam/ref.fa
sim=$DATA/algo/dedup/sim.bam
hap() { k -r "$G/ref.fa" -i "$G/S1.bam" "$@"; }
lc() { k --temp_dir "$W" "$@"; }
qc() { k -r "$bref" -i "$short" "$@"; }

# --- The Haplotyper on the Genotyper's fixture ------------------------------
haplotyper_runs() {
  hap -t 1 --algo Haplotyper -d "$G/dbsnp.vcf.gz" "$W/h_t1.vcf.gz"
  hap -t 4 --algo Haplotyper -d "$G/dbsnp.vcf.gz" "$W/h_t4.vcf.gz"
  hap -t 4 --traverse_param 500/50 --algo Haplotyper "$W/h_t4_500.vcf.gz"
  vcf "$W/h_t1.vcf.gz" haplotyper/vcf_dbsnp_t1
  vcf "$W/h_t4.vcf.gz" haplotyper/vcf_dbsnp_t4
  vcf "$W/h_t4_500.vcf.gz" haplotyper/vcf_t4_shards500
  for t in 1 4; do
    hap -t $t --algo Haplotyper --given "$G/given.vcf.gz" "$W/hg_t$t.vcf.gz"
    vcf "$W/hg_t$t.vcf.gz" haplotyper/given_t$t
    hap -t $t --algo Haplotyper --emit_mode gvcf "$W/hgv_t$t.g.vcf.gz"
    vcf "$W/hgv_t$t.g.vcf.gz" haplotyper/gvcf_t$t
    hap -t $t --algo Haplotyper --bam_output "$W/hb_t$t.bam" "$W/hb_t$t.vcf.gz"
    vcf "$W/hb_t$t.vcf.gz" haplotyper/bam_output_t$t
    bam "$W/hb_t$t.bam" haplotyper/bam_output_t$t
    k -t $t -r "$G150/ref.fa" -i "$G150/S1.bam" --algo Haplotyper --emit_mode gvcf "$W/h150_t$t.g.vcf.gz"
    vcf "$W/h150_t$t.g.vcf.gz" haplotyper/gvcf_reads150_t$t
  done
  # An input with a @PG line, which the haplotype BAM's own follows.
  samtools view -b -o "$W/with_pg.bam" "$G/S1.bam"
  samtools index "$W/with_pg.bam"
  k -t 1 -r "$G/ref.fa" -i "$W/with_pg.bam" --algo Haplotyper --bam_output "$W/hb_pg.bam" "$W/hb_pg.vcf.gz"
  bam "$W/hb_pg.bam" haplotyper/bam_output_input_pg
  hap -t 4 --traverse_param 100/20 --algo Haplotyper --emit_mode gvcf "$W/hgv_t4_100.g.vcf.gz"
  vcf "$W/hgv_t4_100.g.vcf.gz" haplotyper/gvcf_t4_shards100
  hap -t 4 --traverse_param 300/50 --interval g1:1000-2000,g1:2500-2600,g2:500-800 \
    --algo Haplotyper --emit_mode gvcf "$W/hgv_iv.g.vcf.gz"
  vcf "$W/hgv_iv.g.vcf.gz" haplotyper/gvcf_intervals
  hap -t 3 --algo Haplotyper --emit_mode gvcf --gq_bands 20,40 "$W/hgv_bands.g.vcf.gz"
  vcf "$W/hgv_bands.g.vcf.gz" haplotyper/gvcf_gq_bands
  for kmers in 35 10,25; do
    hap -t 2 --algo Haplotyper --emit_mode gvcf --kmer_sizes $kmers "$W/hgv_k$kmers.g.vcf.gz"
    vcf "$W/hgv_k$kmers.g.vcf.gz" haplotyper/gvcf_kmers_${kmers/,/_}
  done
  hap -t 2 --algo Haplotyper --emit_mode gvcf --phasing 0 "$W/hgv_nophase.g.vcf.gz"
  vcf "$W/hgv_nophase.g.vcf.gz" haplotyper/gvcf_phasing0
  # Partial outputs of sharded runs, merged by a run without reads.
  parts=() gparts=() i=0
  for shard in g1:1-1310 g1:1311-2060 g1:2061-6000 g2:1-1302 g2:1303-2000; do
    hap --shard $shard -t 3 --algo Haplotyper "$W/hp$i.vcf.gz" --algo Haplotyper --emit_mode gvcf "$W/hp$i.g.vcf.gz"
    parts+=("$W/hp$i.vcf.gz") gparts+=("$W/hp$i.g.vcf.gz")
    i=$((i + 1))
  done
  k --algo Haplotyper --merge "$W/h_merged.vcf.gz" "${parts[@]}"
  k --algo Haplotyper --merge "$W/h_merged.g.vcf.gz" "${gparts[@]}"
  vcf "$W/h_merged.vcf.gz" haplotyper/merged_shards
  vcf "$W/h_merged.g.vcf.gz" haplotyper/gvcf_merged_shards
}

# --- Germalyx ---------------------------------------------------------------
germalyx_runs() {
  $PY "$DATA/algo/vcall/germalyx/make_breakend_fixture.py" "$W/bnd" >/dev/null
  $PY "$DATA/algo/vcall/germalyx/make_breakend_fixture.py" "$W/bnd" --sample S2 --seed 4 --no_adaptor >/dev/null
  $PY "$DATA/algo/vcall/germalyx/make_breakend_fixture.py" "$W/bnd" --sample S3 --seed 3 --no_adaptor \
    --no_translocation >/dev/null
  for t in 1 4; do
    hap -t $t --algo Germalyx "$W/gx_t$t.vcf.gz"
    vcf "$W/gx_t$t.vcf.gz" germalyx/vcf_t$t
    hap -t $t --algo Germalyx --emit_mode gvcf "$W/gxg_t$t.g.vcf.gz"
    vcf "$W/gxg_t$t.g.vcf.gz" germalyx/gvcf_t$t
    k -t $t -r "$B/ref.fa" -i "$B/S1.bam" --algo Germalyx --var_type all "$W/gxb_t$t.vcf.gz"
    vcf "$W/gxb_t$t.vcf.gz" germalyx/breakends_all_t$t
  done
  hap -t 2 --algo Germalyx --bam_output "$W/gx_bam.bam" "$W/gx_bam.vcf.gz"
  vcf "$W/gx_bam.vcf.gz" germalyx/bam_output
  bam "$W/gx_bam.bam" germalyx/bam_output
  hap -t 2 --algo Haplotyper "$W/both_h.vcf.gz" --algo Germalyx "$W/both_g.vcf.gz"
  vcf "$W/both_h.vcf.gz" germalyx/beside_haplotyper_h
  vcf "$W/both_g.vcf.gz" germalyx/beside_haplotyper_g
  hap -t 4 --traverse_param 1733/211 --algo Germalyx "$W/gx_t4_1733.vcf.gz"
  vcf "$W/gx_t4_1733.vcf.gz" germalyx/vcf_t4_shards1733
  local parts=() i=0 shard
  for shard in g1:1-2999 g1:3000-6000 g2; do
    hap --shard $shard -t 3 --algo Germalyx "$W/gxp$i.vcf.gz"
    parts+=("$W/gxp$i.vcf.gz")
    i=$((i + 1))
  done
  k --algo Germalyx --merge "$W/gx_merged.vcf.gz" "${parts[@]}"
  vcf "$W/gx_merged.vcf.gz" germalyx/merged_shards
  for options in "" "--var_type snp" "--var_type INDEL" "--var_type bnd" "--var_type bnd --filter_chimeric_reads 1" \
    "--var_type bnd --trim_adaptor" "--var_type snp,indel --filter_chimeric_reads 0" "--var_type bnd --trim_soft_clip" \
    "--trim_str_errors 0" "--trim_str_errors 1" "--trim_str_errors 2"; do
    name=$(tr -d - <<<"${options:-default}" | tr ' ,' '__')
    # shellcheck disable=SC2086
    k -t 2 -r "$B/ref.fa" -i "$B/S1.bam" --algo Germalyx $options "$W/gxo_$name.vcf"
    vcf "$W/gxo_$name.vcf" "germalyx/breakends_$name"
  done
  for s in S1 S2 S3; do
    k -t 2 -r "$B/ref.fa" -i "$B/$s.bam" --algo Germalyx --emit_mode gvcf --var_type all "$W/bnd_$s.g.vcf.gz"
    vcf "$W/bnd_$s.g.vcf.gz" germalyx/breakends_gvcf_$s
  done
  k -t 2 -r "$B/ref.fa" -i "$B/S1.bam" --algo Haplotyper --emit_mode gvcf "$W/bnd_S1.h.g.vcf.gz"
  vcf "$W/bnd_S1.h.g.vcf.gz" germalyx/breakends_haplotyper_gvcf_S1
  # DARAreded over the breakend gVCFs.
  k -t 2 -r "$B/ref.fa" --algo DARAreded -v "$W/bnd_S1.g.vcf.gz" -v "$W/bnd_S2.g.vcf.gz" -v "$W/bnd_S3.g.vcf.gz" \
    "$W/bnd_joint.vcf.gz"
  vcf "$W/bnd_joint.vcf.gz" darareded/breakends_joint
  k -t 2 -r "$B/ref.fa" --algo DARAreded -v "$W/bnd_S2.g.vcf.gz" -v "$W/bnd_S3.g.vcf.gz" -v "$W/bnd_S1.g.vcf.gz" \
    "$W/bnd_reordered.vcf.gz"
  vcf "$W/bnd_reordered.vcf.gz" darareded/breakends_joint_reordered
}

# --- DARAreded --------------------------------------------------------------
darareded_runs() {
  jointInputs=()
  for s in S1 S2 S3 S4; do jointInputs+=(-v "$J/$s.g.vcf.gz"); done
  for t in 1 4; do
    for mode in variant all; do
      k -t $t -r "$J/ref.fa" --algo DARAreded --emit_mode $mode "${jointInputs[@]}" "$W/j_${mode}_t$t.vcf.gz"
      vcf "$W/j_${mode}_t$t.vcf.gz" darareded/joint_${mode}_t$t
    done
  done
  k -t 4 --traverse_param 4502/7 -r "$J/ref.fa" --algo DARAreded "${jointInputs[@]}" "$W/j_t4_4502.vcf.gz"
  vcf "$W/j_t4_4502.vcf.gz" darareded/joint_t4_shards4502
  k -t 4 -r "$J/ref.fa" --algo DARAreded --max_alt_alleles 1 "${jointInputs[@]}" "$W/j_max1.vcf.gz"
  vcf "$W/j_max1.vcf.gz" darareded/joint_max_alt_alleles1
  k -r "$J/ref.fa" --algo DARAreded --emit_mode ALL --genotype_model Multinomial -v "$J/S3.g.vcf.gz" \
    -v "$J/S1.g.vcf.gz" "$W/j_order.vcf.gz" "$J/S2.g.vcf.gz"
  vcf "$W/j_order.vcf.gz" darareded/joint_multinomial_input_order
  for s in S1 S2 S3 S4; do
    k -r "$J/ref.fa" --algo DARAreded -v "$J/$s.g.vcf.gz" "$W/j_single_$s.vcf.gz"
    vcf "$W/j_single_$s.vcf.gz" darareded/joint_single_$s
  done
  parts=() i=0
  for shard in j1:1-4502 j1:4503-9000 j2; do
    k --shard $shard -t 3 -r "$J/ref.fa" --algo DARAreded "${jointInputs[@]}" "$W/jp$i.vcf.gz"
    parts+=("$W/jp$i.vcf.gz")
    i=$((i + 1))
  done
  k --algo DARAreded --merge "$W/j_merged.vcf.gz" "${parts[@]}"
  vcf "$W/j_merged.vcf.gz" darareded/joint_merged_shards
  # The Haplotyper's gVCFs of the cohort fixture, and DARAreded over them.
  cohortInputs=()
  for s in S1 S2 S3 S4; do
    k -t 4 -r "$C/ref.fa" -i "$C/$s.bam" --algo Haplotyper "$W/c_$s.vcf.gz" --algo Haplotyper --emit_mode gvcf \
      "$W/c_$s.g.vcf.gz"
    vcf "$W/c_$s.vcf.gz" darareded/cohort_haplotyper_$s
    vcf "$W/c_$s.g.vcf.gz" darareded/cohort_haplotyper_gvcf_$s
    cohortInputs+=(-v "$W/c_$s.g.vcf.gz")
  done
  for t in 1 4; do
    k -t $t -r "$C/ref.fa" --algo DARAreded "${cohortInputs[@]}" "$W/c_joint_t$t.vcf.gz"
    vcf "$W/c_joint_t$t.vcf.gz" darareded/cohort_joint_t$t
  done
  # Hand-written gVCFs with the fixture's meta lines (as DARAredRunTest
  # writes them): haploid and triploid samples, and breakend alleles pruned
  # by --max_alt_alleles.
  base() { samtools faidx "$J/ref.fa" "j1:$1-$1" | tail -n 1; }
  row() { local IFS=$'\t'; echo "$*"; }
  gvcf() {  # sample, extra meta lines; the records on standard input
    { bgzip -dc "$J/S1.g.vcf.gz" | grep '^##'
      printf '%s#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t%s\n' "$2" "$1"
      cat; } >"$W/hand_$1.g.vcf"
    bgzip -f "$W/hand_$1.g.vcf" && tabix -p vcf "$W/hand_$1.g.vcf.gz"
  }
  local b1 b201 b202 alt meta x y
  b1=$(base 1) b201=$(base 201) b202=$(base 202)
  alt=$([[ $b201 == A ]] && echo C || echo A)
  { row j1 1 . "$b1" "<NON_REF>" . . END=200 GT:DP:GQ:MIN_DP:PL 0:12:30:10:0,300
    row j1 201 . "$b201" "$alt,<NON_REF>" 300 . DP=12 GT:AD:DP:GQ:PL 1:0,12,0:12:99:300,0,400
    row j1 202 . "$b202" "<NON_REF>" . . END=9000 GT:DP:GQ:MIN_DP:PL 0:12:30:10:0,300; } | gvcf H ""
  { row j1 1 . "$b1" "<NON_REF>" . . END=200 GQ:GT:DP:MIN_DP:PL 30:0/0/0:12:10:0,30,60,90
    row j1 201 . "$b201" "$alt,<NON_REF>" 200 . DP=12 GQ:GT:AD:DP:PL \
      99:0/0/1:8,4,0:12:200,0,100,400,300,500,600,700,800,900
    row j1 202 . "$b202" "<NON_REF>" . . END=9000 GQ:GT:DP:MIN_DP:PL 30:0/0/0:12:10:0,30,60,90; } | gvcf T ""
  k -t 3 -r "$J/ref.fa" --algo DARAreded -v "$W/hand_H.g.vcf.gz" -v "$W/hand_T.g.vcf.gz" -v "$J/S1.g.vcf.gz" \
    "$W/j_ploidy.vcf.gz"
  vcf "$W/j_ploidy.vcf.gz" darareded/hand_ploidies
  meta='##INFO=<ID=BNDHAP,Number=A,Type=String,Description="Breakend haplotype">'$'\n'
  meta+='##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type of structural variant">'$'\n'
  x=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA y=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAC
  bnd_gvcf() {  # sample, alt, haplotype, pl
    { row j1 1 . "$b1" "<NON_REF>" . . END=200 GT:DP:GQ:MIN_DP:PL 0/0:12:30:10:0,30,300
      row j1 201 . "$b201" "$2,<NON_REF>" 50 . "DP=12${3:+;BNDHAP=$3|30M,}" GT:AD:DP:GQ:PL "0/1:6,6,0:12:60:$4"
      row j1 202 . "$b202" "<NON_REF>" . . END=9000 GT:DP:GQ:MIN_DP:PL 0/0:12:30:10:0,30,300; } | gvcf "$1" "$meta"
  }
  bnd_gvcf A "${b201}CC." "$x" 400,0,600,500,700,900
  bnd_gvcf B "$b201." "$y" 900,0,2000,1200,2300,3500
  bnd_gvcf C "${b201}GG." "" 900,0,2000,1200,2300,3500
  k -r "$J/ref.fa" --algo DARAreded -v "$W/hand_A.g.vcf.gz" -v "$W/hand_B.g.vcf.gz" "$W/j_bnd_both.vcf.gz"
  k -r "$J/ref.fa" --algo DARAreded --max_alt_alleles 1 -v "$W/hand_A.g.vcf.gz" -v "$W/hand_B.g.vcf.gz" \
    "$W/j_bnd_pruned.vcf.gz"
  k -r "$J/ref.fa" --algo DARAreded -v "$W/hand_A.g.vcf.gz" -v "$W/hand_B.g.vcf.gz" -v "$W/hand_C.g.vcf.gz" \
    "$W/j_bnd_unplaced.vcf.gz"
  for name in both pruned unplaced; do vcf "$W/j_bnd_$name.vcf.gz" darareded/hand_breakends_$name; done
}

# --- The Genotyper ----------------------------------------------------------
genotyper_runs() {
  for ploidy in 1 2 3; do
    for t in 1 4; do
      hap -t $t --algo Genotyper --ploidy $ploidy --var_type both -d "$G/dbsnp.vcf.gz" "$W/gt_p${ploidy}_t$t.vcf.gz"
      vcf "$W/gt_p${ploidy}_t$t.vcf.gz" genotyper/ploidy${ploidy}_t$t
    done
    hap -t 4 --algo Genotyper --ploidy $ploidy --var_type both --given "$G/given.vcf.gz" --emit_mode all \
      "$W/gt_given_p$ploidy.vcf.gz"
    vcf "$W/gt_given_p$ploidy.vcf.gz" genotyper/given_all_ploidy$ploidy
  done
  hap -t 4 --traverse_param 500/50 --algo Genotyper --var_type both "$W/gt_t4_500.vcf.gz"
  vcf "$W/gt_t4_500.vcf.gz" genotyper/both_t4_shards500
  hap -t 2 --algo Genotyper "$W/gt_snp.vcf.gz" --algo Genotyper --var_type INDEL "$W/gt_indel.vcf.gz"
  vcf "$W/gt_snp.vcf.gz" genotyper/snp
  vcf "$W/gt_indel.vcf.gz" genotyper/indel
  for mode in confident all; do
    hap --interval g1:1000-1400 --algo Genotyper --emit_mode $mode "$W/gt_$mode.vcf.gz"
    vcf "$W/gt_$mode.vcf.gz" genotyper/emit_$mode
  done
  hap --interval g2:1951-1990 --algo Genotyper --emit_mode all "$W/gt_bare.vcf.gz"
  vcf "$W/gt_bare.vcf.gz" genotyper/emit_all_no_reads
  k -t 4 -r "$G/ref.fa" -i "$G/S1.bam" -i "$G/S2.bam" --algo Genotyper --var_type both "$W/gt_s1s2.vcf.gz"
  vcf "$W/gt_s1s2.vcf.gz" genotyper/two_samples
  parts=() i=0
  for shard in g1:1-2999 g1:3000-6000 g2; do
    hap --shard $shard -t 3 --algo Genotyper --var_type both "$W/gtp$i.vcf.gz"
    parts+=("$W/gtp$i.vcf.gz")
    i=$((i + 1))
  done
  k --algo Genotyper --merge "$W/gt_merged.vcf.gz" "${parts[@]}"
  vcf "$W/gt_merged.vcf.gz" genotyper/merged_shards
}

# --- The real NA12878 slices of the shared test data --------------------------
na12878_runs() {
  if [[ -d $SHARED/freebayes/test/tiny && -d $SHARED/nucleus/nucleus/testdata ]]; then
    tiny=$SHARED/freebayes/test/tiny
    k -r "$tiny/q.fa" -i "$tiny/NA12878.chr22.tiny.bam" --algo Haplotyper "$W/na_h22.vcf" \
      --algo Genotyper --var_type both "$W/na_g22.vcf"
    vcf "$W/na_h22.vcf" na12878/chr22_haplotyper
    vcf "$W/na_g22.vcf" na12878/chr22_genotyper
    nucleus=$SHARED/nucleus/nucleus/testdata
    bgzip -dc "$nucleus/ucsc.hg19.chr20.unittest.fasta.gz" >"$W/chr20.fa"
    samtools faidx "$W/chr20.fa"
    (printf '@HD\tVN:1.6\tSO:coordinate\n'
      samtools view -h "$nucleus/NA12878_small.bam" 2>/dev/null | awk '!/^@SQ/ || /SN:chr20\t/') |
      samtools view -b -o "$W/chr20.bam" - 2>/dev/null
    samtools index "$W/chr20.bam"
    for t in 1 4; do
      k -t $t -r "$W/chr20.fa" -i "$W/chr20.bam" --interval chr20:9999912-10001897 --algo Haplotyper \
        "$W/na_h20_t$t.vcf.gz" --algo Haplotyper --emit_mode gvcf "$W/na_h20_t$t.g.vcf.gz" \
        --algo Genotyper --var_type both "$W/na_g20_t$t.vcf.gz"
      vcf "$W/na_h20_t$t.vcf.gz" na12878/chr20_haplotyper_t$t
      vcf "$W/na_h20_t$t.g.vcf.gz" na12878/chr20_haplotyper_gvcf_t$t
      vcf "$W/na_g20_t$t.vcf.gz" na12878/chr20_genotyper_t$t
    done
  else
    echo "golden_outputs: no shared test data at $SHARED; the NA12878 slices are left out" >&2
  fi
}

# --- Third-party gVCFs of the shared test data -------------------------------
gatk_gvcf_runs() {
  local dir=$SHARED/gatk/src/test/resources/org/broadinstitute/hellbender/tools/walkers/GenotypeGVCFs
  if [[ ! -d $dir ]]; then
    echo "golden_outputs: no shared test data at $SHARED; the third-party gVCFs are left out" >&2
    return
  fi
  # Contig 20 of their missing b37 reference stands in as N bases, which
  # copies of the files declare as their only contig (as DARAredRunTest does).
  local length=1300000 all=() input name out
  awk -v n=$length 'BEGIN { print ">20"; for (i = 0; i < n; i += 60) { l = n - i < 60 ? n - i : 60
    s = ""; for (j = 0; j < l; ++j) s = s "N"; print s } }' >"$W/ref20.fa"
  samtools faidx "$W/ref20.fa"
  for input in gvcfExample1.vcf spanningDel.combined.g.vcf spanningDel.delOnly.g.vcf leadingDeletion.g.vcf \
    mnp.input.g.vcf ad-bug-input.vcf multiSamples.g.vcf; do
    out=$W/gatk_$input
    { grep '^##' "$dir/$input" | grep -v '^##contig'
      echo "##contig=<ID=20,length=$length>"
      grep -v '^##' "$dir/$input"; } >"$out"
    bgzip -f "$out" && tabix -p vcf "$out.gz"
    all+=(-v "$out.gz")
    [[ $input == multiSamples.g.vcf ]] && continue
    name=${input%.vcf}
    name=${name%.g}
    k -r "$W/ref20.fa" --algo DARAreded -v "$out.gz" "$W/gatk_out_$name.vcf.gz"
    vcf "$W/gatk_out_$name.vcf.gz" "darareded/third_party_$name"
  done
  k -t 4 -r "$W/ref20.fa" --algo DARAreded --uniquify_samples "${all[@]}" "$W/gatk_all.vcf.gz"
  vcf "$W/gatk_all.vcf.gz" darareded/third_party_all
}

# --- LocusCollector and Dedup -----------------------------------------------
dedup_runs() {
  for t in 1 4; do
    lc -t $t -r "$bref" -i "$short" --traverse_param 5000/1000 --algo LocusCollector --pair_start_dist_thr 150 \
      "$W/lc150_t$t.gz" --algo LocusCollector --pair_start_dist_thr 100 --score_info_reduce 0 "$W/lc100_t$t.gz" \
      --algo LocusCollector --pair_start_dist_thr 100 --score_info_reduce 0 "$W/lc100_t$t.txt"
    vcf "$W/lc150_t$t.gz" locuscollector/short_thr150_t$t
    vcf "$W/lc100_t$t.gz" locuscollector/short_thr100_reduce0_t$t
    text "$W/lc100_t$t.txt" locuscollector/short_thr100_reduce0_plain_t$t.txt
    lc -t $t -i "$sim" --algo LocusCollector "$W/sim_score_t$t.gz"
    vcf "$W/sim_score_t$t.gz" locuscollector/sim_t$t
  done
  lc -t 3 -r "$bref" -i "$short" --traverse_param 2300/170 --algo LocusCollector --pair_start_dist_thr 100 \
    --readahead 150 --readbehind 200 "$W/lc_ahead.gz" --algo LocusCollector --pair_start_dist_thr 100 --fun fixmate \
    --block_size 9 "$W/lc_fixmate.gz"
  vcf "$W/lc_ahead.gz" locuscollector/short_readahead150_readbehind200
  vcf "$W/lc_fixmate.gz" locuscollector/short_fun_fixmate
  score=$W/sim_score_t4.gz
  for t in 1 4; do
    lc -t $t -i "$sim" --algo Dedup --score_info "$score" --metrics "$W/d_t$t.metrics" "$W/d_t$t.bam"
    bam "$W/d_t$t.bam" dedup/marked_t$t
    text "$W/d_t$t.metrics" dedup/marked_t$t.metrics.txt
    lc -t $t --traverse_param 4000/500 -i "$sim" --algo Dedup --score_info "$score" --metrics "$W/ds_t$t.metrics" \
      "$W/ds_t$t.bam"
    bam "$W/ds_t$t.bam" dedup/marked_t${t}_shards4000
    text "$W/ds_t$t.metrics" dedup/marked_t${t}_shards4000.metrics.txt
  done
  lc -t 4 -i "$sim" --algo Dedup --score_info "$score" --rmdup "$W/d_rmdup.bam"
  bam "$W/d_rmdup.bam" dedup/rmdup
  lc -t 4 -i "$sim" --algo Dedup --score_info "$score" --output_dup_read_name --rmdup "$W/d_names.txt"
  text "$W/d_names.txt" dedup/dup_read_names.txt
  lc -t 4 -i "$sim" --algo Dedup --dup_read_name "$W/d_names.txt" "$W/d_listed.bam"
  bam "$W/d_listed.bam" dedup/listed_names
  lc -t 4 --interval chr1:1-19800,chr1:19881-40000,chr2:5001-9000 -i "$sim" --algo Dedup --score_info "$score" \
    "$W/d_intervals.bam"
  bam "$W/d_intervals.bam" dedup/intervals
  lc -t 4 --shard chr1:1-30000 -i "$sim" --algo Dedup --score_info "$score" --metrics "$W/d_p1" "$W/d_p1.bam"
  lc -t 4 --shard chr1:30001-60000,chr2,NO_COOR -i "$sim" --algo Dedup --score_info "$score" --metrics "$W/d_p2" \
    "$W/d_p2.bam"
  lc --algo Dedup --metrics "$W/d_ignored" --merge "$W/d_merged.metrics" "$W/d_p1" "$W/d_p2"
  text "$W/d_merged.metrics" dedup/merged_shards.metrics.txt
  bam "$W/d_p1.bam" dedup/shard1
  bam "$W/d_p2.bam" dedup/shard2
  # Mates made wrong on purpose, fixed alone and while marking.
  $PY "$DATA/algo/dedup/corrupt_mates.py" "$sim" "$W/mates.bam"
  samtools index "$W/mates.bam"
  lc -t 4 -i "$W/mates.bam" --algo LocusCollector --fun fixmate "$W/mates_score.gz"
  vcf "$W/mates_score.gz" locuscollector/mates_fun_fixmate
  lc -t 4 -i "$W/mates.bam" --algo Dedup --score_info "$W/mates_score.gz" --fun fixmate --fixisize "$W/d_fixed.bam"
  bam "$W/d_fixed.bam" dedup/fun_fixmate_fixisize
  lc -t 4 -i "$W/mates.bam" --algo Dedup --score_info "$W/mates_score.gz" --fixmate --fixisize "$W/d_fixmarked.bam"
  bam "$W/d_fixmarked.bam" dedup/fixmate_fixisize_marked
}

# --- QualCal ----------------------------------------------------------------
qualcal_runs() {
  # Known sites as QualCalRunTest writes them: SNPs and deletions every 997
  # bases of chr1 and chr2.
  {
    printf '##fileformat=VCFv4.2\n##contig=<ID=chr1,length=60000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
    for contig in chr1 chr2; do
      for ((pos = 500; pos < 39000; pos += 997)); do
        printf '%s\t%d\t.\t%s\tC\t.\t.\t.\n' $contig $pos "$( ((pos % 3)) && echo A || echo ACGTA)"
      done
    done
  } >"$W/sites.vcf"
  bgzip -f "$W/sites.vcf" && tabix -p vcf "$W/sites.vcf.gz"
  qc -t 1 --algo QualCal -k "$W/sites.vcf.gz" "$W/q_t1.table"
  qc -t 4 --algo QualCal -k "$W/sites.vcf.gz" "$W/q_t4.table"
  qc -t 4 --traverse_param 3000/250 --algo QualCal --chunk_size 7 -k "$W/sites.vcf.gz" "$W/q_t4_chunk7.table"
  qc -t 1 --algo QualCal "$W/q_nosites.table"
  qc -t 4 --traverse_param 9000/1000 --shard chr1:1-30000 --algo QualCal -k "$W/sites.vcf.gz" "$W/q_p1.bin"
  qc -t 4 --traverse_param 9000/1000 --shard chr1:30001-60000,chr2,chr3,chr4,NO_COOR --algo QualCal \
    -k "$W/sites.vcf.gz" "$W/q_p2.bin"
  k --algo QualCal --merge "$W/q_merged.table" "$W/q_p1.bin" "$W/q_p2.bin"
  for name in t1 t4 t4_chunk7 nosites merged; do text "$W/q_$name.table" qualcal/$name.table; done
}

# Every file whose name starts with PREFIX, as GROUP/NAME plus what follows
# the prefix: VCFs and BAMs as above, an HDF5 file as h5dump prints it, a
# model file by its readable header lines (its payload is sealed under a
# fresh key each time), anything else as text; indexes go with their file.
outputs() {  # prefix, group/name
  local prefix=$1 dest=$2 file rest
  for file in "$prefix"*; do
    rest=${file#"$prefix"}
    case $file in
      *.tbi | *.bai | *.idx | *.csi) ;;
      *.vcf.gz | *.vcf) vcf "$file" "$dest${rest%%.vcf*}" ;;
      *.bam) bam "$file" "$dest${rest%.bam}" ;;
      *.h5) mkdir -p "$(dirname "$OUT/$dest")"; h5dump "$file" | mask >"$OUT/$dest$rest.txt" ;;
      *.model) mkdir -p "$(dirname "$OUT/$dest")"; grep '^#' "$file" | mask >"$OUT/$dest$rest.txt" ;;
      *) text "$file" "$dest$rest.txt" ;;
    esac
  done
}

# --- The tumor-normal callers on the planted somatic set's first 40 kb -----
somatic_runs() {
  local pair=(-r "$S/ref.fa" -i "$S/tumor.bam" -i "$S/normal.bam" --interval h1:1-40000)
  local tn=(--tumor_sample TUMOR --normal_sample NORMAL) known=(-d "$S/dbsnp.vcf.gz" --cosmic "$S/cosmic.vcf.gz")
  for t in 1 4; do
    k -t $t --traverse_param 10000 "${pair[@]}" --algo TNsnv "${tn[@]}" "${known[@]}" --pon "$S/pon.vcf.gz" \
      --call_stats_out "$W/tnsnv_t$t.stats" "$W/tnsnv_t$t.vcf.gz"
    outputs "$W/tnsnv_t$t" tumor_normal/tnsnv_t$t
  done
  k -t 4 --traverse_param 10000 "${pair[@]}" --algo TNhaplotyper "${tn[@]}" "${known[@]}" --pon "$S/pon.vcf.gz" \
    "$W/tnhap.vcf.gz"
  vcf "$W/tnhap.vcf.gz" tumor_normal/tnhaplotyper
  k -t 4 --traverse_param 10000 -r "$S/ref.fa" -i "$S/tumor.bam" --interval h1:1-40000 --algo TNhaplotyper2 \
    --tumor_sample TUMOR --germline_vcf "$S/af.vcf.gz" --pon "$S/pon.vcf.gz" "$W/tnhap2_t.vcf.gz"
  vcf "$W/tnhap2_t.vcf.gz" tumor_normal/tnhaplotyper2_tumor_only
  k -t 4 --traverse_param 10000 "${pair[@]}" --algo TNhaplotyper2 "${tn[@]}" --germline_vcf "$S/af.vcf.gz" \
    --pon "$S/pon.vcf.gz" "$W/tnhap2.vcf.gz"
  vcf "$W/tnhap2.vcf.gz" tumor_normal/tnhaplotyper2
  k -t 4 --traverse_param 10000 "${pair[@]}" --algo Somalyx "${tn[@]}" "${known[@]}" --pon "$S/pon.vcf.gz" \
    "$W/somalyx.vcf.gz"
  vcf "$W/somalyx.vcf.gz" tumor_normal/somalyx
}

# --- Structural variants: TNsv's evidence, SVSolver, Somalyx ----------------
sv_runs() {
  local pair=(-r "$SV/ref.fa" -i "$SV/tumor.bam" -i "$SV/normal.bam") tn=(--tumor_sample TUMOR --normal_sample NORMAL)
  for t in 1 4; do
    k -t $t "${pair[@]}" --algo TNsv "${tn[@]}" "$W/tnsv_t$t"
    outputs "$W/tnsv_t$t." sv/tnsv_t$t.
  done
  k -t 2 -r "$SV/ref.fa" --algo SVSolver -v "$W/tnsv_t1.data.vcf.gz" "$W/svsolver.vcf.gz"
  vcf "$W/svsolver.vcf.gz" sv/svsolver_tnsv_evidence
  k -t 4 "${pair[@]}" --algo Somalyx "${tn[@]}" "$W/sv_somalyx.vcf.gz"
  vcf "$W/sv_somalyx.vcf.gz" sv/somalyx
}

# --- VarCal, ApplyVarCal and VariantEvaluator on the recalibration set -----
varcal_runs() {
  local train=(--resource_param truth,known=true,training=true,truth=true,prior=15 --max_mq 60
    --annotation QD --annotation MQ --annotation FS --annotation SOR) t
  for t in 1 4; do
    k -t $t -r "$V/ref.fa" --algo VarCal -v "$V/calls.vcf.gz" --resource "$V/truth.vcf.gz" "${train[@]}" \
      --tranches_file "$W/vc_t$t.tranches" "$W/vc_t$t.recal.vcf.gz"
    vcf "$W/vc_t$t.recal.vcf.gz" varcal/snp_t$t.recal
    text "$W/vc_t$t.tranches" varcal/snp_t$t.tranches.txt
  done
  k -t 4 -r "$V/ref.fa" --algo VarCal -v "$V/shared.vcf.gz" --resource "$V/shared_truth.vcf.gz" "${train[@]}" \
    --annotation MQRankSum --annotation ReadPosRankSum --var_type BOTH --tranches_file "$W/vc_both.tranches" \
    "$W/vc_both.recal.vcf.gz"
  vcf "$W/vc_both.recal.vcf.gz" varcal/shared_both.recal
  text "$W/vc_both.tranches" varcal/shared_both.tranches.txt
  for t in 1 4; do
    k -t $t -r "$V/ref.fa" --algo ApplyVarCal -v "$V/calls.vcf.gz" --recal "$W/vc_t1.recal.vcf.gz" \
      --tranches_file "$W/vc_t1.tranches" --sensitivity 99 "$W/avc_t$t.vcf.gz"
    vcf "$W/avc_t$t.vcf.gz" applyvarcal/snp_sensitivity99_t$t
  done
  k -t 4 -r "$V/ref.fa" --algo ApplyVarCal -v "$V/shared.vcf.gz" --recal "$W/vc_both.recal.vcf.gz" \
    --tranches_file "$W/vc_both.tranches" --var_type BOTH --vqslod_cutoff 0 "$W/avc_both.vcf.gz"
  vcf "$W/avc_both.vcf.gz" applyvarcal/shared_both_cutoff0
  for t in 1 4; do
    k -t $t -r "$V/ref.fa" --algo VariantEvaluator --eval "$V/calls.vcf.gz" --dbsnp "$V/truth.vcf.gz" \
      --comp "$V/truth.vcf.gz" "$W/ve_t$t.txt"
    text "$W/ve_t$t.txt" varianteval/varcal_calls_t$t.txt
  done
  k -r "$G/ref.fa" --algo VariantEvaluator --eval "$G/given.vcf.gz" --dbsnp "$G/dbsnp.vcf.gz" "$W/ve_given.txt"
  text "$W/ve_given.txt" varianteval/genotyper_given.txt
}

# --- The learned filters: the tumor-normal forest and the germline trees ----
model_runs() {
  mkdir -p "$W/tnm"
  printf '{"TruthVCF": "%s", "InputVCF": "%s", "Model_Params_File": "%s", "Tuning_Info": "%s", %s}\n' \
    "$TM/truth.vcf.gz" "$TM/calls.vcf.gz" "$W/tnm/tn.model" "$W/tnm/tuning.txt" \
    '"FeaturesSNP": "QUAL,DP,QD,FS,MQ,AD<1>[1]/DP,AF<1>", "FeaturesINDEL": "QD,FS,MQ,AD<1>[1]/DP<1>,DP",
     "Preset_Params": {"max_num_of_tree_in_the_forest": 10}' >"$W/tnm/param.json"
  k -t 4 -r "$TM/ref.fa" --algo TNModelTrain -p "$W/tnm/param.json"
  outputs "$W/tnm/tn.model" model/tnmodel
  text "$W/tnm/tuning.txt" model/tnmodel_tuning.txt
  for t in 1 4; do
    k -t $t -r "$TM/ref.fa" --algo TNModelApply -m "$W/tnm/tn.model" -v "$TM/calls.vcf.gz" "$W/tnm_t$t.vcf.gz"
    vcf "$W/tnm_t$t.vcf.gz" model/tnmodel_apply_t$t
  done
  k --passthru -r "$MT/ref.fa" --algo DNAModelTrain --param "$MT/stencil.json" "$W/stencil.model"
  k -t 4 -r "$MT/ref.fa" --algo DNAModelTrain --vcf "$MT/calls.vcf.gz" --truth "$MT/compare.vcf.gz" \
    --model "$W/stencil.model" --hyper_param "$MT/hyper.json" --holdout c2 "$W/dna.model"
  outputs "$W/stencil.model" model/dnamodel_stencil
  outputs "$W/dna.model" model/dnamodel_trained
  for t in 1 4; do
    k -t $t -r "$MT/ref.fa" --algo DNAModelApply -m "$W/dna.model" -v "$MT/calls.vcf.gz" "$W/dnam_t$t.vcf.gz"
    vcf "$W/dnam_t$t.vcf.gz" model/dnamodel_apply_t$t
  done
}

# --- Copy number: the panel, one sample against it, TNcnv -------------------
cnv_runs() {
  # The pair's tumor alone (CNV calls one sample), as TwoCopiesRunTest cuts it.
  samtools view -h -r rgT "$TC/pair.bam" | grep -v -P '^@RG\tID:rg(N|X|T7)\t' |
    samtools view -b -o "$W/cnv_tumor.bam" -
  samtools index "$W/cnv_tumor.bam"
  k -t 4 -r "$TC/ref.fa" -i "$TC/pair.bam" --algo CNV --target "$TC/targets.bed" --create_pon "$W/pon.h5"
  outputs "$W/pon.h5" cnv/pon
  for t in 1 4; do
    k -t $t -r "$TC/ref.fa" -i "$W/cnv_tumor.bam" --algo CNV --pon "$W/pon.h5" "$W/cnv_t$t"
    outputs "$W/cnv_t$t" cnv/tumor_t$t
    k -t $t -r "$TC/ref.fa" -i "$TC/pair.bam" --interval "$TC/targets.bed" --algo TNcnv --tumor_sample T \
      --normal_sample N --tan_normal "$TC/tn.tsv" --cnv "$TC/seg.tsv" "$W/tncnv_t$t"
    outputs "$W/tncnv_t$t" tncnv/pair_t$t
  done
}

# --- The metrics: coverage, artifacts and contamination on the planted
# normal, the read tables on the Genotyper's reads ---------------------------
metrics_runs() {
  # The planted set's germline resource in the population layout.
  bgzip -dc "$S/af.vcf.gz" | awk -F'\t' -v OFS='\t' '/^##INFO/ { next } /^#/ { print; next }
    length($4) == 1 && length($5) == 1 { split($8, af, "="); $8 = "CEU={" $5 "=" af[2] "," $4 "}"; print }' \
    >"$W/population.vcf"
  bgzip -f "$W/population.vcf" && tabix -p vcf "$W/population.vcf.gz"
  for t in 1 4; do
    k -t $t -r "$S/ref.fa" -i "$S/normal.bam" --algo CoverageMetrics "$W/m_t$t.depth" \
      --algo WgsMetricsAlgo "$W/m_t$t.wgs" --algo SequenceArtifactMetricsAlgo --dbsnp "$S/dbsnp.vcf.gz" \
      "$W/m_t$t.artifacts" --algo ContaminationAssessment --pop_vcf "$W/population.vcf.gz" \
      --genotype_vcf "$S/germline.vcf.gz" "$W/m_t$t.contamination"
    outputs "$W/m_t$t." metrics/normal_t$t.
    hap -t $t --algo MeanQualityByCycle "$W/r_t$t.mqbc" --algo QualDistribution "$W/r_t$t.qd" \
      --algo GCBias --summary "$W/r_t$t.gc_summary" "$W/r_t$t.gc" --algo AlignmentStat "$W/r_t$t.aln" \
      --algo InsertSizeMetricAlgo "$W/r_t$t.isize" --algo BaseDistributionByCycle "$W/r_t$t.bdbc" \
      --algo QualityYield "$W/r_t$t.qy"
    outputs "$W/r_t$t." metrics/reads_t$t.
  done
  local m=$DATA/algo/metrics
  k -t 4 -r "$m/metrics.fa" -i "$m/metrics.bam" --algo HsMetricAlgo --targets_list "$m/targets.interval_list" \
    --baits_list "$m/exome.baits.interval_list" "$W/hs.txt"
  text "$W/hs.txt" metrics/hs.txt
  k -t 4 -r "$bref" --algo CollectVCMetrics -v "$m/vc/calls.vcf.gz" -d "$m/vc/dbsnp.vcf.gz" "$W/vcm"
  outputs "$W/vcm" metrics/vc
}

# --- Realigner, RNA splitting and a Python script ---------------------------
rewriter_runs() {
  for t in 1 4; do
    k -t $t -r "$RA/ref.fa" -i "$RA/input.bam" --algo Realigner -k "$RA/known.vcf.gz" "$W/realigned_t$t.bam"
    bam "$W/realigned_t$t.bam" realigner/known_t$t
    k -t $t -r "$RNA/ref.fa" -i "$RNA/rna.bam" --algo RNASplitReadsAtJunction --reassign_mapq 255:60 \
      "$W/rna_t$t.bam"
    bam "$W/rna_t$t.bam" rnasplit/reassign_mapq_t$t
    qc -t $t --algo Python "$DATA/algo/python/count_reads.py" Counter "$W/py_t$t.txt"
    text "$W/py_t$t.txt" python/count_reads_t$t.txt
  done
  k -t 4 -r "$RA/ref.fa" -i "$RA/input.bam" --algo Realigner "$W/realigned_noknown.bam"
  bam "$W/realigned_noknown.bam" realigner/no_known
}

# The groups run side by side; each stops at its first failure.
pids=()
for group in haplotyper_runs germalyx_runs darareded_runs genotyper_runs na12878_runs gatk_gvcf_runs dedup_runs qualcal_runs \
  somatic_runs sv_runs varcal_runs model_runs cnv_runs metrics_runs rewriter_runs; do
  $group &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[[ $failed == 0 ]] || { echo "golden_outputs: some runs failed; $OUT is incomplete" >&2; exit 1; }
echo "golden_outputs: $(find "$OUT" -type f | wc -l) files in $OUT ($((SECONDS - started)) s)" >&2
