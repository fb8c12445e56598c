#!/usr/bin/env python3
"""Makes spliced RNA reads for the splitter:
  make_spliced_bam.py OUT_DIR PAIRS [THREADS] [--transcripts mason] [--aligner hisat2]
Writes OUT_DIR/ref.fa (random contigs with synthetic genes whose GT-AG introns
run from 60 bases to 20 kb), genes.gtf, and rna.bam (+ .bai): PAIRS pairs of
100-base reads from the genes' transcripts, aligned and sorted.
--transcripts: "own" (default) joins each gene's exons here; "mason" has
  mason_splicing (seqan-apps) make them from ref.fa and genes.gtf.
--aligner: "minimap2" (default: minimap2 -ax splice) or "hisat2" (an index
  built under OUT_DIR, splice sites found by hisat2 itself).
The genome and the reads drawn do not depend on either option."""
import argparse
import os
import random
import subprocess

parser = argparse.ArgumentParser()
parser.add_argument("out")
parser.add_argument("pairs", type=int)
parser.add_argument("threads", nargs="?", default="4")
parser.add_argument("--transcripts", choices=["own", "mason"], default="own")
parser.add_argument("--aligner", choices=["minimap2", "hisat2"], default="minimap2")
args = parser.parse_args()
out, pairs, threads = args.out, args.pairs, args.threads
os.makedirs(out, exist_ok=True)
rng = random.Random(114)
comp = str.maketrans("ACGT", "TGCA")


def rand(n):
    return "".join(rng.choice("ACGT") for _ in range(n))


contigs, genes = {}, []
for c in range(4):
    name = "chr%d" % (c + 1)
    seq = []
    pos = 0
    while pos < 2_000_000:
        gap = rand(rng.randint(2000, 8000))
        seq.append(gap)
        pos += len(gap)
        exons = []
        for e in range(rng.randint(2, 8)):
            exon = rand(rng.randint(80, 400))
            exons.append((pos, pos + len(exon)))
            seq.append(exon)
            pos += len(exon)
            intron_len = rng.choice([60, 100, 300, 1000, 3000, 8000, 20000])
            intron = "GT" + rand(intron_len - 4) + "AG"
            seq.append(intron)
            pos += len(intron)
        genes.append((name, exons))
    contigs[name] = "".join(seq)

with open(os.path.join(out, "ref.fa"), "w") as f:
    for name, s in contigs.items():
        f.write(">%s\n" % name)
        for i in range(0, len(s), 60):
            f.write(s[i:i + 60] + "\n")
with open(os.path.join(out, "genes.gtf"), "w") as f:
    for g, (name, exons) in enumerate(genes):
        for (s, e) in exons:
            f.write('%s\tsim\texon\t%d\t%d\t.\t+\t.\tgene_id "g%d"; transcript_id "t%d";\n' % (name, s + 1, e, g, g))

transcripts = []
for (name, exons) in genes:
    s = contigs[name]
    transcripts.append("".join(s[a:b] for a, b in exons))
if args.transcripts == "mason":
    subprocess.run(["/usr/lib/seqan/bin/mason_splicing", "-q", "-ir", "ref.fa", "-ig", "genes.gtf", "--gff-type",
                    "exon", "--gff-group-by", "transcript_id", "-o", "transcripts.fa"],
                   check=True, cwd=out, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    made, name = {}, None
    with open(os.path.join(out, "transcripts.fa")) as f:
        for line in f:
            line = line.strip()
            if line.startswith(">"):
                name = line[1:].split()[0]
                made[name] = []
            elif line:
                made[name].append(line)
    os.remove(os.path.join(out, "transcripts.fa"))
    # mason_splicing 2.0.9 writes every exon reverse-complemented in place,
    # whatever the strand column says: turn each back, then insist that the
    # transcript is its exons joined (the reads drawn are then the same as
    # without mason), or the reads would not be spliced reads.
    for g, (name, exons) in enumerate(genes):
        seq, at, parts = "".join(made["t%d" % g]), 0, []
        for (a, b) in exons:
            parts.append(seq[at:at + b - a].translate(comp)[::-1])
            at += b - a
        if at != len(seq) or "".join(parts) != transcripts[g]:
            raise SystemExit("make_spliced_bam: mason_splicing's transcript t%d is not its exons joined" % g)
with open(os.path.join(out, "r1.fq"), "w") as f1, open(os.path.join(out, "r2.fq"), "w") as f2:
    for i in range(pairs):
        t = rng.choice(transcripts)
        if len(t) < 250:
            t = t + t
        frag = min(len(t), rng.randint(200, 350))
        st = rng.randint(0, len(t) - frag)
        seq = t[st:st + frag]
        r1, r2 = seq[:100], seq[-100:].translate(comp)[::-1]
        f1.write("@p%d\n%s\n+\n%s\n" % (i, r1, "I" * 100))
        f2.write("@p%d\n%s\n+\n%s\n" % (i, r2, "I" * 100))
if args.aligner == "minimap2":
    align = "minimap2 -t %s -ax splice -R '@RG\\tID:rna\\tSM:s1' ref.fa r1.fq r2.fq 2>/dev/null" % threads
else:
    align = ("hisat2-build -q -p %s ref.fa hisat2_ref >/dev/null 2>&1 && "
             "hisat2 -p %s --rg-id rna --rg SM:s1 -x hisat2_ref -1 r1.fq -2 r2.fq 2>/dev/null" % (threads, threads))
subprocess.run("set -o pipefail; " + align + " | samtools sort -@%s -o rna.bam - && samtools index rna.bam "
               "&& samtools faidx ref.fa && rm r1.fq r2.fq" % threads,
               shell=True, check=True, cwd=out, executable="/bin/bash")
