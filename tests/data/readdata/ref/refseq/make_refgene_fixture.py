#!/usr/bin/env python3
"""Writes refGene_small.txt: a RefSeq gene table in the UCSC refGene column layout.

Invented transcripts, laid out for the overlap tests: G1 has two coding transcripts on
chr1 (exons [100,200)+[550,700) and [90,200)+[600,760)) and one on chr2; G2 is on the
minus strand; NR_4 (no coding region) and NM_5 (unknown end status) are dropped on
loading. Exon lists end with a comma, as in the UCSC files. Run from this directory.
"""
rows = [
    "#bin\tname\tchrom\tstrand\ttxStart\ttxEnd\tcdsStart\tcdsEnd\texonCount\texonStarts"
    "\texonEnds\tscore\tname2\tcdsStartStat\tcdsEndStat\texonFrames",
    "585\tNM_1\tchr1\t+\t50\t800\t120\t700\t2\t100,550,\t200,700,\t0\tG1\tcmpl\tcmpl\t0,1,",
    "585\tNR_4\tchr1\t+\t100\t300\t300\t300\t1\t100,\t300,\t0\tNC1\tunk\tunk\t-1,",
    "585\tNM_2\tchr1\t+\t90\t760\t150\t650\t2\t90,600,\t200,760,\t0\tG1\tcmpl\tincmpl\t0,2,",
    "585\tNM_5\tchr1\t+\t100\t300\t150\t250\t1\t100,\t300,\t0\tG9\tcmpl\tunk\t0,",
    "586\tNM_3\tchr1\t-\t1000\t2000\t1100\t1900\t3\t1000,1400,1800,\t1200,1500,2000,\t0\tG2"
    "\tcmpl\tcmpl\t2,0,1,",
    "585\tNM_6\tchr2\t+\t0\t500\t10\t490\t1\t0,\t500,\t0\tG1\tincmpl\tcmpl\t0,\textra",
]
with open("refGene_small.txt", "w") as out:
    out.write("\n".join(rows) + "\n")
