#!/usr/bin/python3
# Writes the two-sample comparison VCF that DNAModelTrain labels its calls
# from, since no comparison tool of that kind is packaged:
#   bench/make_comparison_vcf.py REF.fa TRUTH.vcf.gz CALLS.vcf.gz OUT.vcf.gz
# Samples TRUTH and QUERY, FORMAT GT:BD. Every call with an ALT in its
# genotype gets one record at its own position with its own alleles:
#   TP  every allele of the call is in the truth and the genotypes agree;
#   FP  with TRUTH BD FN and the truth genotype ("0/1", "1/1", or "1/2" for
#       two ALTs) when every allele is in the truth but the genotype differs;
#   FP  with TRUTH BD "." when some allele is not in the truth.
# Alleles are matched as bench/score_calls.sh matches them: both sides split
# into biallelic records, complex alleles into primitives
# (vcfallelicprimitives -kg), left-aligned and trimmed (bcftools norm -f);
# an allele is found when the same position, REF and ALT is in the truth, and
# its genotype agrees when the sorted allele numbers are equal. Truth
# variants that no call found are written at their own position with TRUTH
# BD FN and QUERY BD N (left out where a call has a record). Calls whose
# genotype has no ALT get QUERY BD N.
import os
import subprocess
import sys
import tempfile

import pysam


def normalized(ref, path, work, name):
    """Records of `path` (IDs kept) split, primitive and left-aligned."""
    out = os.path.join(work, name + ".norm.vcf")
    cmd = (f"bcftools norm -m -both {path} 2>/dev/null | vcfallelicprimitives -kg 2>/dev/null | "
           f"bcftools norm -f {ref} -m -both 2>/dev/null > {out}")
    subprocess.run(cmd, shell=True, check=True)
    return pysam.VariantFile(out)


def gt_of(rec):
    s = rec.samples[0]
    return tuple(a for a in (s.get("GT") or ()) if a is not None)


def main():
    ref, truth_path, calls_path, out_path = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as work:
        # The calls with their record number as ID, so that pieces find their call.
        calls_in = pysam.VariantFile(calls_path)
        numbered = os.path.join(work, "calls.vcf")
        calls = []
        with pysam.VariantFile(numbered, "w", header=calls_in.header) as w:
            for i, rec in enumerate(calls_in):
                gt = rec.samples[0].get("GT") or ()
                calls.append((rec.chrom, rec.pos, rec.ref, ",".join(rec.alts or ()), gt,
                              rec.samples[0].phased))
                rec.id = str(i)
                w.write(rec)
        truth = {}
        for rec in normalized(ref, truth_path, work, "truth"):
            gt = gt_of(rec)
            if any(a > 0 for a in gt):
                truth[(rec.chrom, rec.pos, rec.ref, rec.alts[0])] = tuple(sorted(gt))
        pieces = {}
        for rec in normalized(ref, numbered, work, "calls"):
            gt = gt_of(rec)
            if rec.alts and any(a > 0 for a in gt):
                pieces.setdefault(int(rec.id), []).append(((rec.chrom, rec.pos, rec.ref, rec.alts[0]),
                                                           tuple(sorted(gt))))
        found = set()
        records = []
        for i, (chrom, pos, r, alts, gt, phased) in enumerate(calls):
            sep = "|" if phased else "/"
            qgt = sep.join("." if a is None else str(a) for a in gt) or "./."
            mine = pieces.get(i, [])
            if not mine:
                records.append((chrom, pos, r, alts or ".", "./.", ".", qgt, "N"))
                continue
            if all(k in truth for k, _ in mine):
                found.update(k for k, _ in mine)
                if all(truth[k] == g for k, g in mine):
                    records.append((chrom, pos, r, alts, qgt, "TP", qgt, "TP"))
                else:
                    alt_count = len({a for a in gt if a and a > 0})
                    if alt_count > 1:
                        tgt = "1/2"
                    else:
                        tgt = "1/1" if all(truth[k] == (1, 1) for k, _ in mine) else "0/1"
                    records.append((chrom, pos, r, alts, tgt, "FN", qgt, "FP"))
            else:
                records.append((chrom, pos, r, alts, "./.", ".", qgt, "FP"))
        called_at = {(c[0], c[1]) for c in calls}
        for (chrom, pos, r, alt), gt in truth.items():
            if (chrom, pos, r, alt) in found or (chrom, pos) in called_at:
                continue
            tgt = "1/1" if gt == (1, 1) else "0/1"
            records.append((chrom, pos, r, alt, tgt, "FN", "./.", "N"))

        contigs = [(c, calls_in.header.contigs[c].length) for c in calls_in.header.contigs]
        order = {c: n for n, (c, _) in enumerate(contigs)}
        records.sort(key=lambda x: (order[x[0]], x[1], len(x[2])))
        plain = os.path.join(work, "compare.vcf")
        with open(plain, "w") as f:
            f.write("##fileformat=VCFv4.2\n")
            for c, length in contigs:
                f.write(f"##contig=<ID={c},length={length}>\n")
            f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
            f.write('##FORMAT=<ID=BD,Number=1,Type=String,Description="Decision: TP, FP, FN or N">\n')
            f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTRUTH\tQUERY\n")
            for chrom, pos, r, alt, tgt, tbd, qgt, qbd in records:
                f.write(f"{chrom}\t{pos}\t.\t{r}\t{alt}\t.\t.\t.\tGT:BD\t{tgt}:{tbd}\t{qgt}:{qbd}\n")
        subprocess.run(f"bgzip -c {plain} > {out_path} && tabix -f -p vcf {out_path}", shell=True, check=True)


if __name__ == "__main__":
    main()
