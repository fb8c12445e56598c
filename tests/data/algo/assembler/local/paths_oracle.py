#!/usr/bin/python3
"""Test-only oracle of the best-path search of sequence graphs.

Input (standard input): graphs, each opened by "maxPaths <n>", then one
"V <bases>" line per vertex in vertex order, then one
"E <from> <to> <multiplicity> <isRef 0|1>" line per edge in edge order
(vertices by their 0-based position).
Output, per graph: one line per path, best first: "<key> <isRef 0|1> <bases>",
the key being the path's score times 1e8 rounded half away from zero; then "=".

Every source-to-sink path is enumerated by brute force and scored by the
definition (the sum over its edges of log10(w / W), w = max(multiplicity, 0.5)
and W the sum of w over the out-edges of the edge's source that lead on to the
sink). The order (ties included) is that of the documented per-vertex merge: a
max-heap by key whose equal keys never rise above an earlier entry and whose
sift-down prefers the left child unless the right is strictly greater; each
vertex keeps at most maxPaths paths. The merged keys must equal the brute-force
ones (within one unit of rounding), else the oracle fails.
"""
import math
import sys


def key_of(x):
    return int(math.copysign(math.floor(abs(x) * 1e8 + 0.5), x))


def solve(lines):
    max_paths = int(lines[0][1])
    seqs = [l[1] if len(l) > 1 else "" for l in lines if l[0] == "V"]
    edges = [(int(l[1]), int(l[2]), int(l[3]), l[4] == "1") for l in lines if l[0] == "E"]
    n = len(seqs)
    out = [[] for _ in range(n)]
    inn = [[] for _ in range(n)]
    for e in edges:
        out[e[0]].append(e)
        inn[e[1]].append(e)

    def end(source):
        for v in range(n):
            back = inn[v] if source else out[v]
            fwd = out[v] if source else inn[v]
            if any(e[3] for e in back):
                continue
            if any(e[3] for e in fwd) or n == 1:
                return v
        return None

    src, sink = end(True), end(False)
    if src is None:
        print("=")
        return

    # Brute force: every path to the sink (the graphs here are acyclic).
    reach = {}

    def reaches(v):
        if v not in reach:
            reach[v] = (not out[v] and v == sink) or any(reaches(e[1]) for e in out[v])
        return reach[v]

    def weight(e):
        return max(e[2], 0.5)

    def all_paths(v):
        if not out[v]:
            return [(0.0, seqs[v], True)] if v == sink else []
        total = sum(weight(e) for e in out[v] if reaches(e[1]))
        result = []
        for e in out[v]:
            for score, bases, ref in all_paths(e[1]):
                result.append((math.log10(weight(e) / total) + score, seqs[v] + bases, e[3] and ref))
        return result

    brute = sorted(key_of(p[0]) for p in all_paths(src))

    # The merge, vertex by vertex, in the documented heap order.
    memo = {}

    def merged(v):
        if v in memo:
            return memo[v]
        if not out[v]:
            memo[v] = [(0.0, seqs[v], True)] if v == sink else []
            return memo[v]
        heap = []

        def push(entry):
            heap.append(entry)
            i = len(heap) - 1
            while i > 0:
                parent = (i - 1) // 2
                if not key_of(heap[parent][4]) < key_of(heap[i][4]):
                    break
                heap[parent], heap[i] = heap[i], heap[parent]
                i = parent

        def pop():
            top = heap[0]
            last = heap.pop()
            if heap:
                heap[0] = last
                i = 0
                while True:
                    l, r = 2 * i + 1, 2 * i + 2
                    if l >= len(heap):
                        break
                    c = r if r < len(heap) and key_of(heap[r][4]) > key_of(heap[l][4]) else l
                    if key_of(heap[i][4]) >= key_of(heap[c][4]):
                        break
                    heap[i], heap[c] = heap[c], heap[i]
                    i = c
            return top

        total, count = 0.0, 0
        for e in out[v]:
            child = merged(e[1])
            if not child:
                continue
            w = weight(e)
            total += w
            count += len(child)
            push([e[3], math.log10(w), child, 0, math.log10(w) + child[0][0]])
        t = math.log10(total) if total > 0 else 0.0
        for entry in heap:
            entry[1] -= t
            entry[4] -= t
        result = []
        while len(result) < max_paths and heap:
            x = pop()
            p = x[2][x[3]]
            result.append((x[1] + p[0], seqs[v] + p[1], x[0] and p[2]))
            if x[3] + 1 < len(x[2]):
                push([x[0], x[1], x[2], x[3] + 1, x[1] + x[2][x[3] + 1][0]])
        memo[v] = result
        return result

    best = merged(src)
    keys = sorted(key_of(p[0]) for p in best)
    top = sorted(brute, reverse=True)[:len(best)]
    if len(best) != min(max_paths, len(brute)) or any(abs(a - b) > 1 for a, b in zip(sorted(top), keys)):
        sys.exit("merge and brute force disagree: %s vs %s" % (keys, sorted(top)))
    for score, bases, ref in best:
        print(key_of(score), 1 if ref else 0, bases)
    print("=")


graph = []
for line in sys.stdin.read().split("\n"):
    words = line.split()
    if not words:
        continue
    if words[0] == "maxPaths" and graph:
        solve(graph)
        graph = []
    graph.append(words)
if graph:
    solve(graph)
