#!/usr/bin/python3
# Expected read clips of the reads of a BAM file, worked out from pysam's view of
# each read (its aligned pairs, reference start and end, CIGAR tuples) rather
# than by walking the CIGAR operation by operation. Run by the clip tests:
#   clip_oracle.py file.bam   ->  on stdout, per read:
#   R name flag tid pos                        a mapped read with a CIGAR
#   C S E soff eoff sloc eloc                  clip to window [S, E)
#   T S E Q O soff eoff sloc eloc              trim to quality Q with options O
#   G A B Y D T soff eoff sloc eloc            region clip around Y, margin D
# with "-" in place of the four results when no base is left.
# And, for each pair of 100M mates that overlap (names with no other record),
# one line per mate:
#   Q name flag quals(+33) after the overlap rule (equal bases at most 20, others 0)
import sys

import pysam


class View:
    """Per query base: the reference cursor when the base is read (its position
    when aligned, the position an insertion or soft clip sits at otherwise)."""

    def __init__(self, r):
        self.r = r
        self.pos = r.reference_start
        self.end = r.reference_end if r.cigartuples else self.pos + 1
        self.len = r.query_length if r.query_sequence else 0
        self.cur, self.aligned = [], []
        self.deleted = set()
        self.before_gap = {}  # query index -> start of a deletion run just before it
        last = self.pos - 1
        run = None
        for q, p in r.get_aligned_pairs():
            if q is None:
                self.deleted.add(p)
                run = p if run is None else run
                last = p
                continue
            if run is not None:
                self.before_gap[q] = run
                run = None
            self.cur.append(p if p is not None else last + 1)
            self.aligned.append(p is not None)
            if p is not None:
                last = p
        self.trailing_gap = run
        self.n = len(self.cur)  # query bases by the CIGAR

    def at(self, i):
        return self.cur[i] if i < self.n else self.end + (i - self.n)

    def ref_pos(self, x, before_gap=False):
        if before_gap:
            if x in self.before_gap:
                return self.before_gap[x]
            if x == self.n and self.trailing_gap is not None:
                return self.trailing_gap
        return self.at(x)

    def first_from(self, x):
        """First base read at or after position x (an insertion sitting at x included)."""
        for i in range(self.n):
            if self.cur[i] >= x:
                return i
        return self.n + (x - self.end)

    def count_before(self, lim):
        """Bases read before position lim, with insertions sitting at lim."""
        return sum(1 for i in range(self.n) if self.cur[i] < lim or (self.cur[i] == lim and not self.aligned[i]))

    def end_loc(self, lim):
        if lim - 1 in self.deleted:
            run = lim - 1
            while run - 1 in self.deleted:
                run -= 1
            ins_after = any(self.cur[i] == lim and not self.aligned[i] for i in range(self.n))
            if lim in self.deleted or not ins_after:
                return run
        return lim

    def lead_trail(self):
        ct = self.r.cigartuples or []
        lead = trail = 0
        i = 0
        while i < len(ct) and ct[i][0] in (4, 5):
            lead += ct[i][1] if ct[i][0] == 4 else 0
            i += 1
        j = len(ct) - 1
        while j >= i and ct[j][0] in (4, 5):
            trail += ct[j][1] if ct[j][0] == 4 else 0
            j -= 1
        return lead, trail


def clip_to_window(v, s, e):
    if v.len == 0:
        return None
    sloc0, lim = max(s, v.pos), min(e, v.end)
    if sloc0 >= lim:
        return None
    soff = 0 if v.pos >= sloc0 else v.first_from(sloc0)
    sloc = max(sloc0, v.at(soff)) if soff < v.n else sloc0
    if sloc >= lim:
        return None
    eoff = min(v.count_before(lim), v.len)
    if soff >= eoff:
        return None
    return soff, eoff, sloc, v.end_loc(lim)


def pair_shape(r, end):
    f = r.flag
    pair = r.template_length != 0 and (f & 0xD) == 1 and bool(f & 0x10) != bool(f & 0x20)
    if not pair:
        return False
    if f & 0x10:
        return r.next_reference_start + 1 < end
    return r.reference_start <= r.next_reference_start + r.template_length


def trim_and_clip(v, s, e, minq, opts):
    if v.len == 0:
        return None
    q = v.r.query_qualities
    good = [i for i in range(v.len) if q[i] >= minq]
    if not good:
        return None
    qs, qe = good[0], good[-1] + 1
    lead, trail = v.lead_trail()
    u = v.pos - lead
    if u < 0:
        qs = max(qs, -u)
        u = 0
    w = v.end + trail
    a0, a1 = v.pos, v.end
    if a0 > u + qe:
        sh = a0 - u - qe
        a0, a1, u, w = a0 + sh, a1 + sh, u + sh, w + sh
    through = pair_shape(v.r, v.end)
    aligned = (opts & 1) or ((opts & 2) and not through)
    lo, hi = (a0, a1) if aligned else (u, w)
    if (opts & 2) and through:
        if v.r.flag & 0x10:
            lo = max(lo, v.r.next_reference_start)
        else:
            hi = min(hi, lo + abs(v.r.template_length))
    sloc, eloc = max(s, lo), min(e, hi)
    if sloc >= eloc:
        return None

    def ref_of(x):
        if u + x <= a0:
            return u + x
        if x + w >= v.len + a1:
            return w - (v.len - x)
        return v.ref_pos(x)

    sh = a0 - v.pos  # the walks run in the read's own coordinates
    if sloc <= a0:
        soff = sloc - u
    elif sloc >= a1:
        soff = v.len - (w - sloc)
    else:
        soff = v.first_from(sloc - sh)
        sloc = max(sloc, v.at(soff) + sh)
        if sloc >= eloc:
            return None
    if soff < qs:
        sloc, soff = ref_of(qs), qs
        if sloc >= eloc:
            return None
    if eloc <= a0:
        eoff = eloc - u
    elif eloc >= a1:
        eoff = v.len - (w - eloc)
    else:
        eoff, eloc = v.count_before(eloc - sh), v.end_loc(eloc - sh) + sh
    if eoff > qe:
        eloc, eoff = ref_of(qe), qe
    if eoff <= soff:
        return None
    return soff, eoff, sloc, eloc


def clip_for_region(v, A, B, Y, D, T):
    if v.len == 0:
        return None
    r_ = v.r
    lead, _ = v.lead_trail()
    l, g = v.pos - lead, 0
    if l < 0:
        g, l = -l, 0
    ct = r_.cigartuples or []
    m = v.end
    for op, n in reversed(ct):
        if op not in (4, 5):
            break
        m += n if op == 4 else 0
    r, h, f = v.len, v.pos, v.end
    if pair_shape(r_, v.end):
        if r_.flag & 0x10:
            if r_.next_reference_start > v.pos:
                g += r_.next_reference_start - l
                l = h = r_.next_reference_start
        else:
            f2 = min(v.end, v.pos + abs(r_.template_length))
            if f2 < v.end:
                r -= m - f2
                m = f = f2
    if l + 1 < B < r + l - g:
        K = g + B - l
        if B <= h:
            r, m, f = K, B, B
        elif m + K <= r + f:
            r = K
            m = f = v.ref_pos(K, True)
        else:
            m -= r - K
            r = K
    if l + 1 < A < m:
        if A < h:
            g += A - l
            l = A
        elif A >= f:
            return None
        else:
            # First base aligned at or after A (an insertion sitting at A left out).
            g = next((i for i in range(v.n) if v.cur[i] > A or (v.cur[i] == A and v.aligned[i])), v.n)
            l = h = A
    g, r = max(g, 0), min(r, v.len)
    if r <= g:
        return None
    q = r_.query_qualities
    keep = [i for i in range(g, r) if q[i] > T]
    if not keep:
        return None
    first, last = keep[0], keep[-1] + 1
    linear = l + first < g + h
    if linear:
        s = l + first - g
    elif m + first < r + f:
        s = v.ref_pos(first)
    else:
        s = m - (r - first)
    if linear and l + last - g <= h:
        e = l + last - g
    elif m + last <= r + f:
        e = v.ref_pos(last, True)
    else:
        e = m - (r - last)
    found = s
    if e <= s:
        near = (Y - D <= s <= Y + 1) or (Y < e <= Y + D + 1)
        if not near:
            first = max(first - (s - e), 0)
            s = e
    if last <= first:
        return None
    pad = abs(D)
    sloc, eloc = (0 if pad > s else s - pad), e + pad
    if found == v.pos and ct and ct[0][0] == 1:
        sloc = max(sloc - ct[0][1], 0)
    if e == v.end and ct and ct[-1][0] == 1:
        eloc += ct[-1][1]
    return first, last, sloc, eloc


def fmt(res):
    return "-" if res is None else "%d %d %d %d" % res


def windows(v):
    p, e = v.pos, v.end
    ws = [(0, 1 << 31), (p, p + 1), (p - 5, p + 7), (p + 13, p + 41), (e - 17, e + 3), (p + 1, e - 1), (e, e + 10)]
    # Windows that start or end on each indel, and one base either side.
    marks = set()
    c = p
    for op, n in v.r.cigartuples or []:
        if op in (1, 2, 3):
            marks.add(c)
        if op in (0, 2, 3, 7, 8):
            c += n
        if op in (2, 3):
            marks.add(c)
    for x in sorted(marks)[:6]:
        for d in (-1, 0, 1):
            ws.append((x + d, x + d + 25))
            ws.append((x + d - 25, x + d))
    return [(max(s, 0), max(t, 0)) for s, t in ws]


def main():
    bam = pysam.AlignmentFile(sys.argv[1])
    overlap, records = {}, {}
    out = sys.stdout
    for r in bam:
        records[r.query_name] = records.get(r.query_name, 0) + 1
        if r.is_unmapped or not r.cigartuples:
            continue
        v = View(r)
        out.write("R %s %d %d %d\n" % (r.query_name, r.flag, r.reference_id, r.reference_start))
        if r.query_sequence and r.query_qualities is None:
            continue
        for s, e in windows(v):
            out.write("C %d %d %s\n" % (s, e, fmt(clip_to_window(v, s, e))))
        for s, e in windows(v)[:5]:
            for minq, opts in ((0, 0), (20, 1), (30, 2), (20, 3)):
                out.write("T %d %d %d %d %s\n" % (s, e, minq, opts, fmt(trim_and_clip(v, s, e, minq, opts))))
        for s, e in windows(v)[7:]:
            out.write("T %d %d 0 0 %s\n" % (s, e, fmt(trim_and_clip(v, s, e, 0, 0))))
        regions = [(y - 196, y + 197, y, d) for y, d in ((v.pos + 30, 5), (v.pos - 3, 0), (v.end - 2, 12))]
        regions += [(y - 20, y + 9, y, d) for y, d in ((v.pos + 30, 5), (v.pos - 3, 0), (v.end - 2, 12))]
        regions += [(y + 1, y + 2, y, 3) for y in (v.pos + 30, v.end - 2)]
        regions += [(s, e, s + 10, 3) for s, e in windows(v)[7:]]  # ends and starts on indels
        for a, b, y, d in regions:
            a, b = max(a, 0), max(b, 0)
            out.write("G %d %d %d %d %d %s\n" % (a, b, y, d, 20, fmt(clip_for_region(v, a, b, y, d, 20))))
        if r.cigarstring == "100M" and r.is_paired and r.mate_is_mapped and r.reference_id == r.next_reference_id:
            overlap.setdefault(r.query_name, []).append(r)
    # Overlapping 100M mates: the bases at one reference position are compared.
    for name, rs in overlap.items():
        if len(rs) != 2 or records[name] != 2 or rs[0].reference_start == rs[1].reference_start:
            continue
        a, b = sorted(rs, key=lambda x: x.reference_start)
        if b.reference_start >= a.reference_end:
            continue
        qa, qb = list(a.query_qualities), list(b.query_qualities)
        for x in range(b.reference_start, a.reference_end):
            i, j = x - a.reference_start, x - b.reference_start
            same = a.query_sequence[i] == b.query_sequence[j]
            qa[i] = min(qa[i], 20) if same else 0
            qb[j] = min(qb[j], 20) if same else 0
        for rr, qq in ((a, qa), (b, qb)):
            out.write("Q %s %d %s\n" % (name, rr.flag, "".join(chr(x + 33) for x in qq)))


main()
