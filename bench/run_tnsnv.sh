#!/usr/bin/env bash
# TNsnv beside bcftools on the planted somatic set (bench/make_somatic_sim.sh,
# MB Mb, default 5, made once under BENCH_DIR, default
# ${TMPDIR:-/tmp}/kestrova-somatic-bench, and reused).
#
# Speed: wall and CPU seconds of
#   kestrova -t 1 ... --algo TNsnv (all outputs)  against one
#   bcftools mpileup -a AD,DP -f ref.fa tumor.bam normal.bam | bcftools call -mv
#   kestrova -t THREADS (default 8; shards of SHARD bases when given, else the
#   run's own choice: 64 on the 5 Mb set, so that shards outnumber threads)
#   against bcftools on THREADS region pieces
#   run with xargs -P THREADS,
# the ratios (targets: at most 0.25 of bcftools at the same parallelism, -t
# THREADS at least 6x -t 1), Mb per second, and the share of the "stage3"
# timer in TNsnv's run (target: below a third). The fastest of REPS (3) runs.
# Accuracy: the PASS calls scored by bench/score_somatic.sh, and the PoN,
# dbSNP and germline checks of the calls; -t 1 and -t THREADS must agree.
# BASELINE=1 also scores freebayes --pooled-continuous on the same data (slow).
# Run by hand after a build: bench/run_tnsnv.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8} REPS=${REPS:-3} SHARD=${SHARD:-}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-somatic-bench}
K=$(realpath "$BUILD_DIR/kestrova")
[[ -x $K ]] || { echo "run_tnsnv: build $K first (scripts/build)" >&2; exit 1; }
bench/make_somatic_sim.sh "$BENCH_DIR"
d=$BENCH_DIR ref=$BENCH_DIR/ref.fa
out=$(mktemp -d "${TMPDIR:-/tmp}/run_tnsnv.XXXXXX")
trap 'rm -rf "$out"' EXIT

source bench/seconds.sh
timed() { best_wall_cpu "$1" "$REPS" "$out/time"; }
ours() {  # threads, stem, extra driver options
  echo "'$K' -t $1 ${3:-} -r '$ref' -i '$d/tumor.bam' -i '$d/normal.bam' --algo TNsnv --tumor_sample TUMOR \
--normal_sample NORMAL --dbsnp '$d/dbsnp.vcf.gz' --cosmic '$d/cosmic.vcf.gz' --pon '$d/pon.vcf.gz' \
--call_stats_out '$out/$2.txt' --stdcov_out '$out/$2.std.wig' --q20cov_out '$out/$2.q20.wig' \
--power_out '$out/$2.power.wig' --tumor_depth_out '$out/$2.t.wig' --normal_depth_out '$out/$2.n.wig' \
'$out/$2.vcf.gz' 2>'$out/$2.log'"
}
mpileup="bcftools mpileup -a AD,DP -f '$ref'"
peer1="$mpileup '$d/tumor.bam' '$d/normal.bam' 2>/dev/null | bcftools call -mv -Oz -o '$out/bcftools.vcf.gz' 2>/dev/null"
# Region pieces of about equal size for the parallel peer.
awk -v n="$THREADS" '{ len[NR] = $2; name[NR] = $1; total += $2 }
  END { step = int(total / n) + 1; for (i = 1; i <= NR; ++i) for (s = 1; s <= len[i]; s += step) {
    e = s + step - 1; if (e > len[i]) e = len[i]; print name[i] ":" s "-" e } }' "$ref.fai" > "$out/pieces"
peerN="xargs -P $THREADS -I{} sh -c \"$mpileup -r {} '$d/tumor.bam' '$d/normal.bam' 2>/dev/null | \
bcftools call -mv -Oz -o '$out/piece_{}.vcf.gz' 2>/dev/null\" < '$out/pieces'"

cat "$d/tumor.bam" "$d/normal.bam" "$ref" >/dev/null  # warm the page cache
one=$(timed "$(ours 1 one)")
many=$(timed "$(ours "$THREADS" many "${SHARD:+--traverse_param $SHARD}")")
p1=$(timed "$peer1")
pN=$(timed "$peerN")
mb=$(awk '{ n += $2 } END { printf "%.3f", n / 1e6 }' "$ref.fai")

echo "input: $d (tumor $(samtools view -c "$d/tumor.bam") reads, normal $(samtools view -c "$d/normal.bam") reads, $mb Mb)"
printf '%-52s %9s %9s %9s\n' "run" "wall s" "cpu s" "Mb/s"
row() { awk -v l="$1" -v w="${2%% *}" -v c="${2##* }" -v mb="$mb" 'BEGIN { printf "%-52s %9.2f %9.2f %9.3f\n", l, w, c, mb / w }'; }
row "kestrova TNsnv, 1 thread" "$one"
row "kestrova TNsnv, $THREADS threads" "$many"
row "bcftools mpileup | call -mv, 1 process" "$p1"
row "bcftools mpileup | call -mv, $THREADS pieces (xargs)" "$pN"
awk -v a="${one%% *}" -v m="${many%% *}" -v b="${p1%% *}" -v bn="${pN%% *}" -v t="$THREADS" 'BEGIN {
  printf "TNsnv / bcftools wall time: %.3f at 1 thread, %.3f at %d (target: at most 0.25)\n", a / b, m / bn, t
  printf "TNsnv -t %d speed-up over -t 1: %.2fx (target: at least 6)\n", t, a / m }'
awk -v a="${one##* }" -v b="${p1##* }" 'BEGIN {
  printf "TNsnv / bcftools CPU time, 1 thread: %.3f (wall times mean little on a loaded machine; see uptime)\n", a / b }'
uptime
# Timer lines: "<name>: N calls U user S sys R real"; the shares are of CPU time.
awk '$1 == "stage3:" { s = $4 + $6 } $1 == "overall:" { o = $4 + $6 } END {
  if (o > 0) printf "stage3 share of the 1-thread run (CPU time): %.3f (target: below 1/3)\n", s / o }' "$out/one.log"

cmp -s <(zcat "$out/one.vcf.gz" | grep -v '^##KestrovaCommandLine') \
       <(zcat "$out/many.vcf.gz" | grep -v '^##KestrovaCommandLine') &&
  cmp -s "$out/one.txt" "$out/many.txt" || { echo "run_tnsnv: -t 1 and -t $THREADS differ" >&2; exit 1; }
echo "-t 1 and -t $THREADS: identical VCF and call_stats"

# The somatic sites the side files are planted to filter (the panel, and
# dbSNP positions without a COSMIC record) get recall lines of their own.
bcftools isec -C -c all -w1 -Oz -o "$out/dbsnp_only.vcf.gz" "$d/dbsnp.vcf.gz" "$d/cosmic.vcf.gz"
SIDE_SITES="$d/pon.vcf.gz $out/dbsnp_only.vcf.gz" \
  bench/score_somatic.sh "$ref" "$d/somatic.vcf.gz" "$d/germline.vcf.gz" "$out/one.vcf.gz" TUMOR TNsnv
# Known-site checks of the PASS/REJECT records.
echo "PoN-listed somatic sites: FILTER of the TNsnv records there (COSMIC-listed ones marked C)"
bcftools isec -n=2 -w1 -c none "$out/one.vcf.gz" "$d/pon.vcf.gz" 2>/dev/null | bcftools query -f '%CHROM\t%POS\t%FILTER\n' |
  while read -r c p f; do
    cos=$(bcftools view -H -r "$c:$p-$p" "$d/cosmic.vcf.gz" | wc -l)
    echo "$f$([[ $cos -gt 0 ]] && echo ' C')"
  done | sort | uniq -c
echo "records with germline_risk outside dbSNP-not-COSMIC sites (want 0):"
awk -F'\t' 'NR > 2 && $50 ~ /germline_risk/ && $9 != "DBSNP"' "$out/one.txt" | wc -l
echo "PASS records at germline truth sites that the normal covers with 15+ reads of MAPQ 20+ (want 0):"
bcftools view -f PASS -Oz -o "$out/pass.vcf.gz" "$out/one.vcf.gz" && bcftools index -t "$out/pass.vcf.gz"
bcftools isec -n=2 -w1 -c none "$out/pass.vcf.gz" "$d/germline.vcf.gz" 2>/dev/null |
  bcftools query -f '%CHROM\t%POS\n' | while read -r c p; do
    n=$(samtools view -c -q 20 "$d/normal.bam" "$c:$p-$p")
    echo "$c:$p normal reads $n"
  done

# The packaged baseline, as context: freebayes pooled over both samples in
# THREADS region pieces, kept where the tumor has 3 or more ALT observations
# and the normal none with at least 8 reads; its tumor AF is AD's ALT share.
if [[ -n ${BASELINE:-} ]]; then
  xargs -P "$THREADS" -I{} sh -c "freebayes -f '$ref' --pooled-continuous -F 0.02 -C 2 -r {} \
'$d/tumor.bam' '$d/normal.bam' > '$out/fb_{}.vcf' 2>/dev/null" < "$out/pieces"
  first=$out/fb_$(head -1 "$out/pieces").vcf
  # freebayes orders its sample columns by name.
  t=$(bcftools query -l "$first" | grep -nx TUMOR | cut -d: -f1) n=$(bcftools query -l "$first" | grep -nx NORMAL | cut -d: -f1)
  t=$((t - 1)) n=$((n - 1))
  { grep '^#' "$first"; while read -r p; do grep -v '^#' "$out/fb_$p.vcf"; done < "$out/pieces"; } |
    bcftools norm -m -both 2>/dev/null |
    bcftools view -i "FMT/AO[$t:0] >= 3 && FMT/AO[$n:0] == 0 && FMT/DP[$n] >= 8" 2>/dev/null |
    bcftools +fill-tags -- -t FORMAT/VAF 2>/dev/null |
    sed -e 's/^##FORMAT=<ID=VAF,/##FORMAT=<ID=AF,/' -e '/^#/!s/\tGT:\(.*\):VAF\t/\tGT:\1:AF\t/' |
    bcftools view -Oz -o "$out/freebayes.vcf.gz"
  bench/score_somatic.sh "$ref" "$d/somatic.vcf.gz" "$d/germline.vcf.gz" "$out/freebayes.vcf.gz" TUMOR freebayes
fi
