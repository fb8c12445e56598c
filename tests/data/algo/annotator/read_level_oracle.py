#!/usr/bin/env python3
"""The read-level annotations of an SNV, measured with pysam on the reads as
sequenced.

    read_level_oracle.py INPUT_BAM CALLER_BAM CONTIG POS REF ALT

The reads are those of INPUT_BAM that the caller's own read output CALLER_BAM
(its --bam_output) holds aligned over POS (1-based) with a ZR tag; a read
is a REF or an ALT read by its base at POS in INPUT_BAM, and reads of other
bases and of mapping quality 0 or 255 are left out. For each read, with L its
query length in INPUT_BAM (soft clips included) and q the query index of its
base at POS there: d = q when q < L / 2 (integer halving), else L - 1 - q; the
clipped count is L less the query length of its record in CALLER_BAM (the
part the caller kept); the neighbouring qualities are those at q - 5 .. q + 5
within 0 .. L - 1.

Prints, "%.3f" each or "." when undefined, on one line: the rank-sum z of the
ALT reads' d against the REF reads', the same of the clipped counts, the mean
d of all reads, and the mean neighbouring quality over the ALT reads. The
z-scores are those of ranksum_oracle.py.
"""
import statistics
import sys

import pysam
from ranksum_oracle import z_score


def kept_lengths(path, contig, pos):
    """Query lengths of the caller's records over pos, by read name."""
    kept = {}
    with pysam.AlignmentFile(path) as bam:
        for r in bam.fetch(contig, pos, pos + 1):
            if r.has_tag("ZR") and pos in r.get_reference_positions():
                kept[r.query_name] = r.query_length
    return kept


def main():
    path, caller_bam, contig, pos, ref, alt = sys.argv[1:7]
    pos = int(pos) - 1
    kept = kept_lengths(caller_bam, contig, pos)
    d, clipped, nbq = {ref: [], alt: []}, {ref: [], alt: []}, []
    with pysam.AlignmentFile(path) as bam:
        for r in bam.fetch(contig, pos, pos + 1):
            if r.query_name not in kept or r.mapping_quality in (0, 255):
                continue
            q = {ref_pos: query for query, ref_pos in r.get_aligned_pairs(matches_only=True)}.get(pos)
            if q is None or r.query_sequence[q] not in d:
                continue
            base, length = r.query_sequence[q], r.query_length
            d[base].append(q if q < length // 2 else length - 1 - q)
            clipped[base].append(length - kept[r.query_name])
            if base == alt:
                nbq += r.query_qualities[max(0, q - 5):min(length - 1, q + 5) + 1]
    if not d[ref] and not d[alt]:
        sys.exit("no read of the caller carries " + ref + " or " + alt)

    def z(values):
        return "%.3f" % z_score(values[alt], values[ref]) if values[alt] and values[ref] else "."

    mean_nbq = "%.3f" % statistics.fmean(nbq) if nbq else "."
    print(z(d), z(clipped), "%.3f" % statistics.fmean(d[ref] + d[alt]), mean_nbq)


if __name__ == "__main__":
    main()
