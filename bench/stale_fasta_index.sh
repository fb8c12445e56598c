#!/usr/bin/env bash
# Prints what one kestrova binary does with a reference changed after samtools
# faidx indexed it: the Genotyper fixture's reference (lines of 70 bases) with
# its header one character or one whole line longer, converted to CRLF, or a
# base removed or added before or after the stretch read, each run with the
# old index by the Genotyper, the Haplotyper and ReadWriter to CRAM, inside
# one line of g1, inside one line of g2, across lines of g1, and on the whole
# genome. One line per cell: the exit status, whether the message names
# samtools faidx, and for an exit-0 caller the number of records it wrote
# (the unchanged reference's count is printed first).
#
# usage: bench/stale_fasta_index.sh [KESTROVA_BINARY]   (default build/kestrova)
#   FIXTURE  the Genotyper fixture folder (default build/tests/fixtures/genotyper)
set -euo pipefail
cd "$(dirname "$0")/.."
K=${1:-build/kestrova}
FIXTURE=${FIXTURE:-build/tests/fixtures/genotyper}
[[ -x $K ]] || { echo "stale_fasta_index: no binary $K" >&2; exit 1; }
[[ -f $FIXTURE/S1.bam ]] || { echo "stale_fasta_index: no fixture in $FIXTURE (build the tests)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/stale_fasta_index.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The clean reference in lines of 70 bases, indexed by samtools faidx, and
# each changed copy as EDIT.STRETCH.fa beside a copy of the clean index.
python3 - "$FIXTURE/ref.fa" "$work" <<'EOF'
import shutil, subprocess, sys
src, work = sys.argv[1], sys.argv[2]
contigs, name = [], None
for line in open(src):
    line = line.rstrip("\n")
    if line.startswith(">"):
        contigs.append([line[1:].split()[0], ""])
    elif line:
        contigs[-1][1] += line
W = 70
clean = "".join(">%s\n" % n + "".join(b[i:i + W] + "\n" for i in range(0, len(b), W)) for n, b in contigs)
open(work + "/clean.fa", "w").write(clean)
subprocess.run(["samtools", "faidx", work + "/clean.fa"], check=True)
fai = {l.split("\t")[0]: [int(x) for x in l.split("\t")[1:5]] for l in open(work + "/clean.fa.fai")}
def byte(contig, p):
    length, offset, bases, width = fai[contig]
    return offset + p // bases * width + p % bases
stretches = {"line1": ("g1", 1000, 4000), "line2": ("g2", 100, 1500), "across": ("g1", 1000, 4000),
             "genome": ("g1", 1000, 4000)}
head = clean.index("\n")
for sname, (contig, before, after) in stretches.items():
    edits = {
        "header+1char": clean[:head] + " " + clean[head:],
        "header+1line": clean[:head] + " " + "x" * W + clean[head:],
        "crlf": clean.replace("\n", "\r\n"),
        "removed-before": clean[:byte(contig, before)] + clean[byte(contig, before) + 1:],
        "added-before": clean[:byte(contig, before)] + "A" + clean[byte(contig, before):],
        "removed-after": clean[:byte(contig, after)] + clean[byte(contig, after) + 1:],
        "added-after": clean[:byte(contig, after)] + "A" + clean[byte(contig, after):],
    }
    for ename, text in edits.items():
        path = "%s/%s.%s.fa" % (work, ename, sname)
        open(path, "w", newline="").write(text)
        shutil.copy(work + "/clean.fa.fai", path + ".fai")
EOF

declare -A interval=([line1]=g1:2041-2090 [line2]=g2:501-540 [across]=g1:2001-2300 [genome]=)
run() {  # run FASTA STRETCH ALGO: prints status, names-faidx, records
  local fa=$1 st=$2 algo=$3 out
  out=$work/out.$([[ $algo == ReadWriter ]] && echo cram || echo vcf.gz)
  rm -f "$out"
  local args=(-t 2 -r "$fa" -i "$FIXTURE/S1.bam")
  [[ -n ${interval[$st]} ]] && args+=(--interval "${interval[$st]}")
  local status=0
  "$K" "${args[@]}" --algo "$algo" "$out" >/dev/null 2>"$work/err" || status=$?
  local named=no records=-
  grep -q "samtools faidx" "$work/err" && named=yes
  if [[ $status == 0 && $algo != ReadWriter ]]; then records=$(bcftools view -H "$out" | wc -l); fi
  printf '%s\t%s\t%s\n' "$status" "$named" "$records"
}
printf 'edit\tstretch\talgo\tstatus\tnames_faidx\trecords\n'
for st in line1 line2 across genome; do
  for algo in Genotyper Haplotyper ReadWriter; do
    printf 'unchanged\t%s\t%s\t%s\n' "$st" "$algo" "$(run "$work/clean.fa" "$st" "$algo")"
  done
done
for edit in header+1char header+1line crlf removed-before added-before removed-after added-after; do
  for st in line1 line2 across genome; do
    for algo in Genotyper Haplotyper ReadWriter; do
      printf '%s\t%s\t%s\t%s\n' "$edit" "$st" "$algo" "$(run "$work/$edit.$st.fa" "$st" "$algo")"
    done
  done
done
