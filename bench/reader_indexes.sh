#!/usr/bin/env bash
# Prints what a reader other than htslib finds beside one kestrova binary's
# outputs, one line per case, so that two binaries can be compared line by
# line: the case, the run's exit status and what the case measures. Each old
# output holds chr1 only, so a region query on chr2 (1610 records in the new
# file) tells a stale index.
#   1  old indexes a Java reader opens first: Picard's out.bai (BuildBamIndex,
#      MarkDuplicates CREATE_INDEX=true before a LocusCollector + Dedup
#      re-run), a CRAM's old out.crai; counted by Picard's ViewSam;
#   2  an old index at the very name the new one takes, that the run may write
#      but not rename over: another member's in a sticky team folder (run as
#      nobody), bind-mounted;
#   3  a re-run through a published link whose index samtools put beside the
#      link's name;
#   4  what peers make of the index files written: bcftools index -n of a
#      .vcf.gz, Picard's ViewSam through a CRAM's .bai form alone.
# Needs root (setpriv, unshare, mount), samtools, bcftools and
# PicardCommandLine. A case whose tool is missing prints "skipped".
#
# usage: bench/reader_indexes.sh [KESTROVA_BINARY]   (default build/kestrova)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
K=$(realpath "${1:-build/kestrova}")
[[ -x $K ]] || { echo "reader_indexes: no binary $K" >&2; exit 1; }
REF=$root/tests/data/readdata/bam/ref.fa BAM=$root/tests/data/readdata/bam/short.bam
work=$(mktemp -d "${TMPDIR:-/tmp}/reader_indexes.XXXXXX")
chmod 755 "$work"  # user nobody runs inside it
trap 'rm -rf "$work"' EXIT

row() { printf '%s\t%s\t%s\n' "$@"; }
run() { "$K" -r "$REF" -i "$BAM" "$@"; }
status() { "$@" >/dev/null 2>&1 && echo 0 || echo $?; }
fresh() { rm -rf "$work/c"; mkdir -p "$work/c"; cd "$work/c"; }
old_chr1() { run --interval chr1 --algo ReadWriter "$1" >/dev/null 2>&1; }
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
has() { command -v "$1" >/dev/null; }
# Records Picard's ViewSam finds in an interval list of $2 (a contig, or
# contig:start-end), through whatever index htsjdk opens beside $1.
picard_count() {
  local file=$1 contig=${2%%:*} range=${2#*:} start=1 end
  end=$(awk -v c="$contig" '$1==c{print $2}' "$REF.fai")
  [[ $range != "$2" ]] && { start=${range%-*}; end=${range#*-}; }
  { samtools view -H -T "$REF" "$file" | grep -v '^@PG'; printf '%s\t%s\t%s\t+\tq\n' "$contig" "$start" "$end"; } > q.interval_list
  PicardCommandLine ViewSam I="$file" R="$REF" INTERVAL_LIST=q.interval_list ALIGNMENT_STATUS=All PF_STATUS=All \
      VALIDATION_STRINGENCY=SILENT 2>picard.err | grep -v '^@' | grep -c $'\t' || { grep -m1 -o 'Exception.*' picard.err || true; }
}

if has PicardCommandLine; then
  fresh; old_chr1 out.bam; rm out.bam.bai; PicardCommandLine BuildBamIndex I=out.bam >/dev/null 2>&1
  rc=$(status run --algo ReadWriter out.bam)
  row "1a Picard's old out.bai" "$rc" "out.bai $([[ -e out.bai ]] && echo left || echo gone); ViewSam chr2 $(picard_count out.bam chr2)"

  fresh; old_chr1 in.bam
  PicardCommandLine MarkDuplicates I=in.bam O=out.bam M=m.txt CREATE_INDEX=true >/dev/null 2>&1
  rc=$(status run --algo LocusCollector --fun score_info score.txt.gz)
  [[ $rc == 0 ]] && rc=$(status run --algo Dedup --score_info score.txt.gz --metrics dm.txt out.bam)
  row "1b MarkDuplicates' out.bai, Dedup re-run" "$rc" "out.bai $([[ -e out.bai ]] && echo left || echo gone); ViewSam chr2 $(picard_count out.bam chr2)"

  fresh; old_chr1 out.cram; cp out.cram.crai out.crai; mv out.cram.bai out.cram.csi
  rc=$(status run --algo ReadWriter out.cram)
  row "1c a CRAM's old out.crai and out.cram.csi" "$rc" "$(ls out.crai out.cram.csi 2>/dev/null | wc -l) left; ViewSam chr2 $(picard_count out.cram chr2)"
else
  row "1 Java readers' indexes" - "skipped: no PicardCommandLine"
fi

if [[ $(id -u) == 0 ]]; then
  fresh; mkdir -m 3775 s; chgrp nogroup s; old_chr1 s/out.bam
  chgrp nogroup s/out.bam s/out.bam.bai; chmod 664 s/out.bam s/out.bam.bai
  rc=$(status as_nobody "$K" -r "$REF" -i "$BAM" --algo ReadWriter s/out.bam)
  row "2a another member's out.bam.bai, sticky team folder" "$rc" "samtools chr2 $(samtools view -c s/out.bam chr2 2>&1)"
  if unshare -m true 2>/dev/null; then
    fresh; old_chr1 out.bam
    rc=$(unshare -m sh -c "mount --bind out.bam.bai out.bam.bai && exec '$K' -r '$REF' -i '$BAM' --algo ReadWriter out.bam" \
         >/dev/null 2>&1 && echo 0 || echo $?)
    row "2b bind-mounted out.bam.bai" "$rc" "samtools chr2 $(samtools view -c out.bam chr2 2>&1)"
  fi
else
  row "2 indexes the run may not rename over" - "skipped: needs root"
fi

fresh; mkdir work pub; old_chr1 work/out.bam; ln -s ../work/out.bam pub/out.bam; samtools index pub/out.bam
rc=$(status run --algo ReadWriter pub/out.bam)
row "3 index beside a published link" "$rc" "pub/out.bam.bai $( [[ -e pub/out.bam.bai ]] && echo there || echo missing); samtools chr2 through pub $(samtools view -c pub/out.bam chr2 2>&1 | tail -1)"

fresh; rc=$(status run --algo Haplotyper out.vcf.gz)
row "4a bcftools index -n of a run's .vcf.gz" "$rc" "$(bcftools index -n out.vcf.gz 2>&1) of $(bcftools view -H out.vcf.gz | wc -l)"
if has PicardCommandLine; then
  # chr1 only: its last container holds mapped reads.
  fresh; rc=$(status run --interval chr1 --algo ReadWriter out.cram)
  last=$(samtools view -T "$REF" out.cram | awk '$3!="*"' | tail -1 | cut -f3,4 | tr '\t' ' ')
  contig=${last% *} pos=${last#* }
  expected=$(samtools view -c -T "$REF" out.cram "$contig:1-$pos" 2>/dev/null)
  rm -f out.cram.crai
  row "4b ViewSam through the CRAM's .bai form, last contig ($contig:1-$pos)" "$rc" \
      "$(picard_count out.cram "$contig:1-$pos") of $expected"
fi
