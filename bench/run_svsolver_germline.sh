#!/usr/bin/env bash
# SVSolver on real input: Germalyx --var_type bnd on the germline SV BAM that
# bench/run_germalyx_sv.sh makes from mason_variator SVs (BENCH_DIR, default
# ${TMPDIR:-/tmp}/kestrova-germalyx-sv-bench; that script is run first), then
# SVSolver on its VCF. Prints the share of joined alleles that name a mate at
# the partner breakpoint of the same planted SV (target: at least 95 %) and
# the planted junctions joined beside those `delly call -g ref.fa sim.bam`
# finds (context only: SVSolver joins only what Germalyx reports); checks that
# bcftools reads the output without a word and tabix indexes it.
# Run by hand after a build: bench/run_svsolver_germline.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-8}
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrova-germalyx-sv-bench}
K=$(cd "$BUILD_DIR" && pwd)/kestrova
for tool in delly bcftools tabix; do
  command -v "$tool" >/dev/null || { echo "run_svsolver_germline: $tool not found (scripts/setup)" >&2; exit 1; }
done
BENCH_DIR=$BENCH_DIR THREADS=$THREADS bench/run_germalyx_sv.sh >/dev/null
out=$(mktemp -d "${TMPDIR:-/tmp}/run_svsolver_germline.XXXXXX")
trap 'rm -rf "$out"' EXIT
"$K" -t "$THREADS" -r "$BENCH_DIR/ref.fa" -i "$BENCH_DIR/sim.bam" --algo Germalyx --var_type bnd "$out/bnd.vcf.gz" 2>/dev/null
"$K" -t "$THREADS" -r "$BENCH_DIR/ref.fa" --algo SVSolver --vcf "$out/bnd.vcf.gz" "$out/joined.vcf.gz" 2>/dev/null
[[ -s $BENCH_DIR/delly.vcf ]] || { delly call -g "$BENCH_DIR/ref.fa" -o "$out/delly.bcf" "$BENCH_DIR/sim.bam" >/dev/null 2>&1 &&
  bcftools view "$out/delly.bcf" >"$BENCH_DIR/delly.vcf"; }
echo "breakend records: $(gzip -dc "$out/bnd.vcf.gz" | grep -vc '^#')"
status=0
/usr/bin/python3 bench/svsolver_truth.py "$BENCH_DIR/sv.vcf" "$out/joined.vcf.gz" "$BENCH_DIR/delly.vcf" || status=1
err=$(bcftools view "$out/joined.vcf.gz" 2>&1 >/dev/null)
[[ -z $err ]] || { echo "bcftools view: $err"; status=1; }
cp "$out/joined.vcf.gz" "$out/copy.vcf.gz" && tabix -p vcf "$out/copy.vcf.gz" || status=1
bad=$(bcftools query -f '%ALT\t%INFO/BNDOVL\n' "$out/joined.vcf.gz" |
  awk -F'\t' '$2 != "." && split($1, a, ",") != split($2, b, ",")' | wc -l)
echo "records whose BNDOVL values do not match their ALT alleles: $bad"
[[ $bad -eq 0 ]] || status=1
exit $status
