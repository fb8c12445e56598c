#!/usr/bin/python3
"""Test-only oracle of the k-mer graph builder's interning and repeat counts.

Input (standard input): the k-mer size on the first line, then one read-list
entry per line: "<isRef 0|1> <sample> <start> <stop> <bases>".
Output: one line per k-mer id, in id order: "<k-mer> <repeat count>", then
"refRepeats <0|1>".

Entries with fewer than k usable bases are skipped. The k-mers of an entry are
those at positions 0 .. stop - k (the bases before `start` count too); ids are
handed out in first-seen order over the entries. A k-mer's repeat count is the
number of entries (with more than one k-mer) in which it occurs twice or more;
the reference repeats a k-mer when the first entry kept has one.
"""
import sys

lines = sys.stdin.read().split("\n")
k = int(lines[0])
ids = {}
order = []
repeats = []
ref_repeats = None
for line in lines[1:]:
    if not line:
        continue
    is_ref, sample, start, stop, bases = line.split(" ")
    start, stop = int(start), int(stop)
    if stop - start < k:
        continue
    kmers = [bases[p:p + k] for p in range(0, stop - k + 1)]
    for km in kmers:
        if km not in ids:
            ids[km] = len(order)
            order.append(km)
            repeats.append(0)
    if len(kmers) > 1:
        seen = {}
        for km in kmers:
            seen[km] = seen.get(km, 0) + 1
        for km, n in seen.items():
            if n >= 2:
                repeats[ids[km]] += 1
    if ref_repeats is None:
        ref_repeats = any(r != 0 for r in repeats)
for km, r in zip(order, repeats):
    print(km, r)
print("refRepeats", 1 if ref_repeats else 0)
