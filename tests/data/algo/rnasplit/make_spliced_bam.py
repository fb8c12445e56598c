#!/usr/bin/env python3
"""Makes spliced RNA reads for the splitter: make_spliced_bam.py OUT_DIR PAIRS
[THREADS]. Writes OUT_DIR/ref.fa (random contigs with synthetic genes whose
GT-AG introns run from 60 bases to 20 kb), genes.gtf, and rna.bam (+ .bai):
PAIRS pairs of 100-base reads from the genes' transcripts, aligned with
minimap2 -ax splice and sorted."""
import os
import random
import subprocess
import sys

out, pairs = sys.argv[1], int(sys.argv[2])
threads = sys.argv[3] if len(sys.argv) > 3 else "4"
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
subprocess.run("minimap2 -t %s -ax splice -R '@RG\\tID:rna\\tSM:s1' ref.fa r1.fq r2.fq 2>/dev/null "
               "| samtools sort -@%s -o rna.bam - && samtools index rna.bam && samtools faidx ref.fa "
               "&& rm r1.fq r2.fq" % (threads, threads), shell=True, check=True, cwd=out)
