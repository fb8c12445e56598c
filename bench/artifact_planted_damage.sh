#!/usr/bin/env bash
# Checks SequenceArtifactMetricsAlgo on planted damage:
#   bench/artifact_planted_damage.sh [OUT_DIR]
# Takes a 30x simulation (bench/make_sim_bam.sh, random reference of MB (2)
# Mb) and plants, on the reads of pro orientation (read 1 forward, read 2
# reverse), oxidation G>T at rate OXO_RATE (1e-3) over all G and deamination
# C>T at rate DEAM_RATE (3e-3) over all C, each concentrated in one context:
# OXO_CONTEXT (AGG) and DEAM_CONTEXT (TCA) take the whole rate of their 16
# contexts (16 times the rate there, none elsewhere). It counts the planted
# bases the metrics will count (base quality >= 20, mapping quality >= 30,
# inserts 60-600, no duplicate, secondary or QC-failed read). Then checks:
# the pre-adapter summary names OxoG and Deamination with the planted contexts
# as worst contexts; each planted context's detail ERROR_RATE is within 20 %
# of planted bases / counted bases of the context; every other substitution's
# TOTAL_QSCORE is at least 10 above the planted ones.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
K=$(pwd)/$BUILD_DIR/kestrova
MB=${MB:-2} THREADS=${THREADS:-8}
OXO_CONTEXT=${OXO_CONTEXT:-AGG} DEAM_CONTEXT=${DEAM_CONTEXT:-TCA}
OXO_RATE=${OXO_RATE:-0.001} DEAM_RATE=${DEAM_RATE:-0.003}
out=${1:-${TMPDIR:-/tmp}/kestrova-artifact-damage}
[[ -x $K ]] || { echo "artifact_planted_damage: build $K first" >&2; exit 1; }
sim=$out/sim
THREADS=$THREADS bench/make_sim_bam.sh "$sim" "random:$MB" >&2
cd "$out"

if [[ ! -s damaged.bam.bai ]]; then
  samtools view -h "$sim/sim.bam" | /usr/bin/python3 -c '
import random, re, sys
ref, name, seq = {}, None, []
for line in open(sys.argv[1]):
    if line.startswith(">"):
        if name: ref[name] = "".join(seq)
        name, seq = line[1:].split()[0], []
    else:
        seq.append(line.strip())
ref[name] = "".join(seq)
plant = {sys.argv[2]: ("T", 16 * float(sys.argv[4])), sys.argv[3]: ("T", 16 * float(sys.argv[5]))}
planted = {c: 0 for c in plant}
rng = random.Random(17)
out = sys.stdout
for line in sys.stdin:
    if line.startswith("@"):
        out.write(line); continue
    f = line.rstrip("\n").split("\t")
    flag, pos, mapq, cigar, tlen = int(f[1]), int(f[3]) - 1, int(f[4]), f[5], abs(int(f[8]))
    if flag & 0x904 or cigar == "*":
        out.write(line); continue
    second, reverse = bool(flag & 1) and bool(flag & 0x80), bool(flag & 0x10)
    if reverse != second:  # con orientation: left as it is
        out.write(line); continue
    counted = not flag & 0x600 and mapq >= 30 and 60 <= tlen <= 600
    r = ref[f[2]]
    bases, quals = list(f[9]), f[10]
    q, p = 0, pos
    for n, op in re.findall(r"(\d+)([MIDNSHP=X])", cigar):
        n = int(n)
        if op in "M=X":
            for i in range(n):
                c = r[p + i - 1:p + i + 2]
                if c in plant and bases[q + i] == r[p + i] and rng.random() < plant[c][1]:
                    bases[q + i] = plant[c][0]
                    if counted and ord(quals[q + i]) - 33 >= 20 and p + i >= 1:
                        planted[c] += 1
            q += n; p += n
        elif op in "IS":
            q += n
        elif op in "DN":
            p += n
    f[9] = "".join(bases)
    out.write("\t".join(f) + "\n")
with open("planted.txt", "w") as fh:
    for c, n in planted.items():
        fh.write(f"{c}\t{n}\n")
' "$sim/ref.fa" "$OXO_CONTEXT" "$DEAM_CONTEXT" "$OXO_RATE" "$DEAM_RATE" | samtools view -b -o damaged.bam -
  samtools index damaged.bam
fi

"$K" -t "$THREADS" -r "$sim/ref.fa" -i damaged.bam --algo SequenceArtifactMetricsAlgo art 2>art.log
/usr/bin/python3 - "$OXO_CONTEXT" "$DEAM_CONTEXT" <<'PY'
import sys
oxo, deam = sys.argv[1], sys.argv[2]
planted = dict((l.split()[0], int(l.split()[1])) for l in open("planted.txt"))
def table(path):
    lines = [l.rstrip("\n").split("\t") for l in open(path)][1:]
    head = [h for h in lines[0] if h]
    return [dict(zip(head, row)) for row in lines[1:]]
summary = {(r["REF_BASE"], r["ALT_BASE"]): r for r in table("art.pre_adapter_summary_metrics")}
detail = {(r["REF_BASE"], r["ALT_BASE"], r["CONTEXT"]): r for r in table("art.pre_adapter_detail_metrics")}
ok = True
for (ref, alt), ctx, name in ((("G", "T"), oxo, "OxoG"), (("C", "T"), deam, "Deamination")):
    s = summary[(ref, alt)]
    d = detail[(ref, alt, ctx)]
    total = sum(int(d[k]) for k in ("PRO_REF_BASES", "PRO_ALT_BASES", "CON_REF_BASES", "CON_ALT_BASES"))
    implied = planted[ctx] / total
    rate = float(d["ERROR_RATE"])
    good = s["ARTIFACT_NAME"] == name and s["WORST_CXT"] == ctx and abs(rate - implied) <= 0.2 * implied
    ok &= good
    print(f"{ref}>{alt} {name:12s} worst {s['WORST_CXT']} (planted {ctx}) TOTAL_QSCORE {s['TOTAL_QSCORE']}; "
          f"{ctx} ERROR_RATE {rate:.6f} vs implied {implied:.6f} ({planted[ctx]} / {total}): {'ok' if good else 'MISSED'}")
worst_planted = max(float(summary[k]["TOTAL_QSCORE"]) for k in (("G", "T"), ("C", "T")))
others = [(k, float(r["TOTAL_QSCORE"])) for k, r in summary.items() if k not in (("G", "T"), ("C", "T"))]
low = min(others, key=lambda x: x[1])
good = low[1] >= worst_planted + 10
ok &= good
print(f"lowest unplanted TOTAL_QSCORE {low[1]:g} ({low[0][0]}>{low[0][1]}) vs planted at most {worst_planted:g}: {'ok' if good else 'MISSED'}")
sys.exit(0 if ok else 1)
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
