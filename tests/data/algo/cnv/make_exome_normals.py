#!/usr/bin/python3
"""Simulated exome-like normal samples for the copy-number tests and benches.

Makes, in OUTDIR:
  ref.fa (+ .fai, and the bwa index unless --direct)  random contigs
  targets.bed        capture targets of 100-300 bases, named t<contig>_<n>
  sNN.bam (+ .bai)   one sample per file, read group ID and SM "sNN"
  truth.tsv          per sample: its depth and noise, and the planted gain
  events.tsv         with --tumor_events: the last sample's planted events

Every target has a capture efficiency shared by all samples; every sample has
its own depth and a per-target noise factor. Each sample has two haplotypes
(the reference with its own heterozygous SNPs); read pairs are drawn from
fragments overlapping the targets of either haplotype, with a simple error
model (substitutions, more towards the read ends), and aligned with
`bwa mem` (or, with --direct, written at their true place). Sample
--gain_sample (default 0, none when negative) carries three copies of the
first half (one arm) of contig 2 (contig 1 when there is only one).

--duplicates, --qcfail and --unmapped set those flags on that fraction of the
reads afterwards (an unmapped read keeps its place, as a mate of a mapped
read does), so that flag masks can be checked against other counters.

--tumor_events N plants N copy-number events of 5 to 500 consecutive targets
in the last sample (the tumor): homozygous deletions (0 copies), one-copy
losses (1), one-copy gains (3) and amplifications (6), at least 20 targets
apart; events.tsv lists them (contig, first target start, last target end,
targets, copies).
Secondary and supplementary alignments are dropped, so every counter sees the
same records.

  make_exome_normals.py OUTDIR [--contigs 4] [--contig_len 1000000]
      [--targets 2000] [--samples 40] [--depth 50-100] [--seed 1] [--threads 4]
"""

import argparse
import os
import subprocess
import sys

import numpy as np

COMP = bytes.maketrans(b"ACGT", b"TGCA")


def parse_range(text):
    if "-" in text:
        lo, hi = text.split("-")
        return float(lo), float(hi)
    return float(text), float(text)


def make_reference(rng, contigs, length):
    seqs = []
    for _ in range(contigs):
        seqs.append(np.frombuffer(b"ACGT", dtype=np.uint8)[rng.integers(0, 4, length)].tobytes())
    return seqs


def make_targets(rng, contigs, length, count):
    """Targets spread evenly with random gaps, never closer than 600 bases."""
    per = [count // contigs + (1 if i < count % contigs else 0) for i in range(contigs)]
    targets = []
    for c, n in enumerate(per):
        slot = length // max(n, 1)
        for j in range(n):
            size = int(rng.integers(100, 301))
            lo = j * slot + 300
            hi = max(lo + 1, (j + 1) * slot - size - 300)
            start = int(rng.integers(lo, hi))
            targets.append((c, start, start + size, f"t{c + 1}_{j + 1}"))
    return targets


def haplotypes(rng, seq, rate=0.001):
    """Two copies of a contig, each with half of the sample's het SNPs."""
    arr = np.frombuffer(seq, dtype=np.uint8)
    haps = []
    sites = np.nonzero(rng.random(len(arr)) < rate)[0]
    which = rng.integers(0, 2, len(sites))
    for h in range(2):
        copy = arr.copy()
        own = sites[which == h]
        alt = np.frombuffer(b"ACGT", dtype=np.uint8)[rng.integers(0, 4, len(own))]
        copy[own] = alt
        haps.append(copy.tobytes())
    return haps


def error_masks(rng, count, read_len, rate):
    """Per read, the positions to substitute: more errors towards the 3' end,
    as on real instruments."""
    pos = np.arange(read_len)
    p = rate * (1 + 3 * (pos / max(read_len - 1, 1)) ** 2)
    hits = rng.random((count, read_len)) < p
    shifts = rng.integers(1, 4, (count, read_len))
    return hits, shifts


BASES = b"ACGT"
SHIFT = [bytes.maketrans(BASES, BASES[k:] + BASES[:k]) for k in range(4)]


def with_errors(read, hits, shifts):
    if not hits.any():
        return read
    arr = bytearray(read)
    for i in np.nonzero(hits)[0]:
        arr[i] = arr[i:i + 1].translate(SHIFT[shifts[i]])[0]
    return bytes(arr)


def plant_events(rng, targets, count):
    """Copies per target and the events: non-overlapping runs of one contig."""
    copies = [2] * len(targets)
    events = []
    taken = np.zeros(len(targets), dtype=bool)
    tries = 0
    while len(events) < count and tries < 10000:
        tries += 1
        size = int(round(np.exp(rng.uniform(np.log(5), np.log(500)))))
        first = int(rng.integers(0, len(targets) - size))
        last = first + size - 1
        lo, hi = max(0, first - 20), min(len(targets), last + 21)
        if targets[first][0] != targets[last][0] or taken[lo:hi].any():
            continue
        # Deletions of both copies stay short, as they are in real tumors.
        cn = int(rng.choice([0, 1, 3, 6])) if size <= 50 else int(rng.choice([1, 3, 6]))
        taken[first:last + 1] = True
        for t in range(first, last + 1):
            copies[t] = cn
        events.append((first, last, cn))
    return copies, sorted(events)


def simulate_sample(rng, name, seqs, targets, efficiency, depth, noise_sd, gain, read_len, out1, out2, sam,
                    copies_of=None):
    haps = [haplotypes(rng, s) for s in seqs]
    noise = np.exp(rng.normal(0, noise_sd, len(targets)))
    qual = b"I" * read_len
    n_pairs = 0
    for t, (c, start, end, _) in enumerate(targets):
        copies = 2 if copies_of is None else copies_of[t]
        if gain is not None and c == gain[0] and start < gain[1]:
            copies = 3
        size = end - start
        # Fragments whose middle lies in the target or within 100 bases of it:
        # mean coverage `depth` over the target.
        mean = depth * (size + 200) / (2 * read_len) * efficiency[t] * noise[t] * copies / 2
        k = int(rng.poisson(mean))
        if k == 0:
            continue
        contig_len = len(seqs[c])
        frags = np.clip(rng.normal(260, 30, k), read_len, 500).astype(int)
        mids = rng.integers(start - 100, end + 100, k)
        which = rng.integers(0, copies, k) % 2
        swap = rng.random(k) < 0.5
        hits, shifts = error_masks(rng, 2 * k, read_len, 0.002)
        for j in range(k):
            frag = int(frags[j])
            fs = max(0, min(contig_len - frag, int(mids[j]) - frag // 2))
            hap = haps[c][which[j]]
            r2s = fs + frag - read_len
            r1 = with_errors(hap[fs:fs + read_len], hits[2 * j], shifts[2 * j])
            r2 = with_errors(hap[r2s:r2s + read_len].translate(COMP)[::-1], hits[2 * j + 1], shifts[2 * j + 1])
            n_pairs += 1
            qname = b"%s:%d" % (name.encode(), n_pairs)
            first_fwd = not swap[j]
            if not first_fwd:
                r1, r2 = r2, r1
            if out1 is not None:
                out1.write(b"@%s/1\n%s\n+\n%s\n" % (qname, r1, qual))
                out2.write(b"@%s/2\n%s\n+\n%s\n" % (qname, r2, qual))
                continue
            # True alignments: the forward mate at fs, the reverse one at r2s.
            chrom = b"chr%d" % (c + 1)
            if first_fwd:
                recs = ((99, fs, r2s, frag, r1), (147, r2s, fs, -frag, r2.translate(COMP)[::-1]))
            else:
                recs = ((83, r2s, fs, -frag, r1.translate(COMP)[::-1]), (163, fs, r2s, frag, r2))
            for flag, pos, mpos, tl, seq in recs:
                sam.write(b"%s\t%d\t%s\t%d\t60\t%dM\t=\t%d\t%d\t%s\t%s\tRG:Z:%s\n" % (
                    qname, flag, chrom, pos + 1, read_len, mpos + 1, tl, seq, qual, name.encode()))
    return n_pairs


def set_flags(path, rng_seed, duplicates, qcfail, unmapped):
    import pysam
    rng = np.random.default_rng(rng_seed)
    tmp = path + ".flags.bam"
    with pysam.AlignmentFile(path, "rb") as src, pysam.AlignmentFile(tmp, "wb", template=src) as dst:
        for r in src:
            u = rng.random()
            if u < duplicates:
                r.flag |= 0x400
            elif u < duplicates + qcfail:
                r.flag |= 0x200
            elif u < duplicates + qcfail + unmapped:
                r.flag |= 0x4
            dst.write(r)
    os.replace(tmp, path)
    subprocess.run(["samtools", "index", path], check=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("outdir")
    ap.add_argument("--contigs", type=int, default=4)
    ap.add_argument("--contig_len", type=int, default=1000000)
    ap.add_argument("--targets", type=int, default=2000)
    ap.add_argument("--samples", type=int, default=40)
    ap.add_argument("--depth", default="50-100")
    ap.add_argument("--noise", type=float, default=0.08, help="sd of the per-target log noise of a sample")
    ap.add_argument("--gain_sample", type=int, default=0)
    ap.add_argument("--read_len", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--direct", action="store_true", help="write true alignments instead of running bwa mem")
    ap.add_argument("--duplicates", type=float, default=0.0)
    ap.add_argument("--qcfail", type=float, default=0.0)
    ap.add_argument("--unmapped", type=float, default=0.0)
    ap.add_argument("--tumor_events", type=int, default=0)
    a = ap.parse_args()

    os.makedirs(a.outdir, exist_ok=True)
    rng = np.random.default_rng(a.seed)
    seqs = make_reference(rng, a.contigs, a.contig_len)
    ref = os.path.join(a.outdir, "ref.fa")
    with open(ref, "wb") as f:
        for i, s in enumerate(seqs):
            f.write(b">chr%d\n" % (i + 1))
            for j in range(0, len(s), 60):
                f.write(s[j:j + 60] + b"\n")
    subprocess.run(["samtools", "faidx", ref], check=True)
    if not a.direct:
        subprocess.run(["bwa", "index", ref], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    targets = make_targets(rng, a.contigs, a.contig_len, a.targets)
    with open(os.path.join(a.outdir, "targets.bed"), "w") as f:
        for c, s, e, n in targets:
            f.write(f"chr{c + 1}\t{s}\t{e}\t{n}\n")
    # Capture efficiency: log-normal, shared by every sample.
    efficiency = np.exp(rng.normal(0, 0.35, len(targets)))
    dlo, dhi = parse_range(a.depth)
    gain_contig = 1 if a.contigs > 1 else 0
    tumor_copies = None
    if a.tumor_events > 0:
        tumor_copies, events = plant_events(np.random.default_rng([a.seed, 99]), targets, a.tumor_events)
        with open(os.path.join(a.outdir, "events.tsv"), "w") as f:
            for first, last, cn in events:
                f.write(f"chr{targets[first][0] + 1}\t{targets[first][1]}\t{targets[last][2]}\t"
                        f"{last - first + 1}\t{cn}\n")
    # truth.tsv appears only when every sample is made: callers take it as the
    # mark of a finished set.
    truth_path = os.path.join(a.outdir, "truth.tsv")
    truth = open(truth_path + ".part", "w")
    truth.write("sample\tdepth\tnoise\tgain\n")
    for s in range(a.samples):
        name = f"s{s + 1:02d}"
        srng = np.random.default_rng([a.seed, s])
        depth = float(srng.uniform(dlo, dhi))
        noise_sd = a.noise * float(srng.uniform(0.5, 1.5))
        gain = (gain_contig, a.contig_len // 2) if s == a.gain_sample else None
        copies_of = tumor_copies if s == a.samples - 1 else None
        bam = os.path.join(a.outdir, name + ".bam")
        header = "@HD\tVN:1.6\tSO:unsorted\n" + "".join(
            f"@SQ\tSN:chr{i + 1}\tLN:{len(x)}\n" for i, x in enumerate(seqs)) + f"@RG\tID:{name}\tSM:{name}\n"
        if a.direct:
            sam_path = os.path.join(a.outdir, name + ".sam")
            with open(sam_path, "wb") as sam:
                sam.write(header.encode())
                simulate_sample(srng, name, seqs, targets, efficiency, depth, noise_sd, gain, a.read_len,
                                None, None, sam, copies_of)
            subprocess.run(["samtools", "sort", "-@", str(a.threads), "-o", bam, sam_path], check=True)
            os.remove(sam_path)
        else:
            fq1, fq2 = (os.path.join(a.outdir, f"{name}_{i}.fq") for i in (1, 2))
            with open(fq1, "wb") as o1, open(fq2, "wb") as o2:
                simulate_sample(srng, name, seqs, targets, efficiency, depth, noise_sd, gain, a.read_len,
                                o1, o2, None, copies_of)
            rg = f"@RG\\tID:{name}\\tSM:{name}"
            bwa = subprocess.Popen(["bwa", "mem", "-v", "1", "-t", str(a.threads), "-R", rg, ref, fq1, fq2], stderr=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE)
            # No secondary or supplementary records: every counter sees the same reads.
            view = subprocess.Popen(["samtools", "view", "-u", "-F", "0x900", "-"], stdin=bwa.stdout,
                                    stdout=subprocess.PIPE)
            bwa.stdout.close()
            subprocess.run(["samtools", "sort", "-@", str(a.threads), "-o", bam, "-"], stdin=view.stdout,
                           check=True, stderr=subprocess.DEVNULL)
            view.stdout.close()
            if bwa.wait() != 0 or view.wait() != 0:
                sys.exit("bwa mem failed for " + name)
            os.remove(fq1)
            os.remove(fq2)
        subprocess.run(["samtools", "index", bam], check=True)
        if a.duplicates or a.qcfail or a.unmapped:
            set_flags(bam, [a.seed, s, 7], a.duplicates, a.qcfail, a.unmapped)
        truth.write(f"{name}\t{depth:.3f}\t{noise_sd:.4f}\t{'chr%d:1-%d' % (gain[0] + 1, gain[1]) if gain else '-'}\n")
    truth.close()
    os.replace(truth_path + ".part", truth_path)


if __name__ == "__main__":
    main()
