// ReadClip.cpp: cutting clips from reads (to a window, after quality and adapter
// trimming, around a locus) and the sorted clip lists of a window.
//
// Positions are carried as int64 while computing: they come from 32-bit BAM
// fields, so every intermediate sum fits, and a clip never wraps below 0.
#include "readdata/reads/ReadClip.h"

#include "readdata/reads/ReadNameHash.h"
#include "readdata/record/BamRecord.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

bool isMatch(uint32_t op) { return op == kCigarMatch || op == kCigarEqual || op == kCigarDiff; }
bool isGap(uint32_t op) { return op == kCigarDel || op == kCigarRefSkip; }

// The reading of a CIGAR (Read) spells a deletion before the first or after
// the last match as N: it spans the reference but holds no base. Clips see
// the read as it would be without it, from its first match to the end of its
// last; every walk below passes over such an edge skip.
struct Aligned {
  Read::MatchElements match{0, -1};
  int64_t start = 0, end = 0;  // the reference span between them
  bool edgeSkip(int i, uint32_t op) const { return match.edgeSkip(i, op); }
};

Aligned alignedOf(const Read& r) {
  Aligned a;
  a.start = r.pos;
  a.end = r.end;
  const Read::MatchElements m = r.matchElements();
  if (m.first > m.last) {  // no match: nothing lies outside one
    a.match.last = r.cigarLen - 1;
    return a;
  }
  a.match = m;
  for (int i = 0; i < m.first; ++i)
    if ((r.cigarOp(i) & 15) == kCigarRefSkip) a.start += r.cigarOp(i) >> 4;
  for (int i = m.last + 1; i < r.cigarLen; ++i)
    if ((r.cigarOp(i) & 15) == kCigarRefSkip) a.end -= r.cigarOp(i) >> 4;
  return a;
}

// The read's unclipped start (not below 0) and the first query offset that the
// leading soft clip does not push before position 0.
struct LeadingClip {
  int64_t start;
  int64_t minOffset = 0;
  int end = 0;  // index of the first operation after the leading H and S
};

LeadingClip leadingClip(const Read& r, const Aligned& a) {
  LeadingClip lc{a.start};
  int64_t q = 0;
  int i = 0;
  for (; i < r.cigarLen; ++i) {
    uint32_t op = r.cigarOp(i) & 15, l = r.cigarOp(i) >> 4;
    if (op == kCigarHardClip) continue;
    if (op != kCigarSoftClip) break;
    if (l > lc.start) {
      lc.minOffset = std::max(lc.minOffset, q + l - lc.start);
      lc.start = 0;
    } else {
      lc.start -= l;
    }
    q += l;
  }
  lc.end = i;
  return lc;
}

// `end` plus the trailing soft clips, walking back no further than `stop`.
int64_t unclippedEnd(const Read& r, int stop, const Aligned& a) {
  int64_t v = a.end;
  for (int i = r.cigarLen - 1; i >= stop; --i) {
    uint32_t op = r.cigarOp(i) & 15;
    if (op == kCigarHardClip) continue;
    if (op != kCigarSoftClip) break;
    v += r.cigarOp(i) >> 4;
  }
  return v;
}

// Reference position of query offset x: inside an insertion or soft clip, the
// position the insertion sits at. With `beforeGap`, an offset used up exactly
// where a deletion starts gives the deletion's start, so a clip end stays before it.
int64_t refPosOf(const Read& r, const Aligned& a, int64_t x, bool beforeGap = false) {
  int64_t c = a.start, q = 0;
  for (int i = 0; i < r.cigarLen; ++i) {
    uint32_t op = r.cigarOp(i) & 15, l = r.cigarOp(i) >> 4;
    if (a.edgeSkip(i, op)) continue;
    if (isMatch(op)) {
      if (x < q + l) return c + (x - q);
      c += l;
      q += l;
    } else if (op == kCigarIns || op == kCigarSoftClip) {
      if (x < q + l) return c;
      q += l;
    } else if (isGap(op)) {
      if (beforeGap && x == q) return c;
      c += l;
    }
  }
  return c + (x - q);
}

// The walk from the window start to the first query offset of a clip. The end
// walk continues from the operation where this one stopped.
struct StartWalk {
  int op = 0;            // operation where the walk stopped (cigarLen: ran out)
  int64_t c = 0, q = 0;  // cursors at the start of that operation
  int64_t soff = 0;
  bool inGap = false;    // stopped on a deletion: the clip starts after it
  int64_t gapEnd = 0;
};

StartWalk walkToStart(const Read& r, const Aligned& a, int64_t from, int64_t start) {
  StartWalk w;
  w.c = from;
  int64_t d = start - from;
  for (; w.op < r.cigarLen; ++w.op) {
    uint32_t op = r.cigarOp(w.op) & 15, l = r.cigarOp(w.op) >> 4;
    if (a.edgeSkip(w.op, op)) continue;
    if (op == kCigarIns) {
      if (d == 0) {  // the insertion sits at the window start: it belongs to the clip
        w.soff = w.q;
        return w;
      }
      w.q += l;
    } else if (op == kCigarSoftClip) {
      w.q += l;
    } else if (isGap(op)) {
      if (d < l) {
        w.soff = w.q;
        w.inGap = true;
        w.gapEnd = w.c + l;
        return w;
      }
      w.c += l;
      d -= l;
    } else if (isMatch(op)) {
      if (d < l) {
        w.soff = w.q + d;
        return w;
      }
      w.c += l;
      w.q += l;
      d -= l;
    }
  }
  w.soff = w.q + d;
  return w;
}

// From the cursors of `w`, the query offset after the bases before `limit`, and
// the clip's reference end: a clip ends before a deletion that holds or ends at
// `limit` (unless an insertion follows that deletion).
void walkToEnd(const Read& r, const Aligned& a, const StartWalk& w, int64_t limit, int64_t& eoff,
               int64_t& eloc) {
  int64_t c = w.c, q = w.q, e = limit - w.c;
  int i = w.op;
  bool stopped = false;
  for (; i < r.cigarLen; ++i) {
    uint32_t op = r.cigarOp(i) & 15, l = r.cigarOp(i) >> 4;
    if (a.edgeSkip(i, op)) continue;
    if (isMatch(op)) {
      if (e < l) {
        q += e;
        stopped = true;
        break;
      }
      c += l;
      e -= l;
      q += l;
    } else if (op == kCigarIns || op == kCigarSoftClip) {
      q += l;
    } else if (isGap(op)) {
      if (e < l) {
        eoff = q;
        eloc = c;  // inside the deletion (or at its start): end where it starts
        return;
      }
      c += l;
      e -= l;
    }
  }
  if (!stopped) q += e;
  eoff = q;
  eloc = limit;
  if (limit == c && i > 0 && isGap(r.cigarOp(i - 1) & 15) && !a.edgeSkip(i - 1, r.cigarOp(i - 1) & 15))
    eloc = c - (r.cigarOp(i - 1) >> 4);
}

// Whether the read is one of a pair of mapped mates on opposite strands with a
// template length, and whether it reads past its mate's far end into the adapter.
struct PairShape {
  bool pair = false;
  bool readsThrough = false;
};

PairShape pairShape(const Read& r, const Aligned& a) {
  PairShape p;
  p.pair = r.insertSize != 0 && (r.flag & 0xD) == 0x1 && !(r.flag & 0x10) != !(r.flag & 0x20);
  if (!p.pair) return p;
  if (r.flag & 0x10)
    p.readsThrough = static_cast<int64_t>(r.matePos) + 1 < a.end;
  else
    p.readsThrough = a.start <= static_cast<int64_t>(r.matePos) + r.insertSize;
  return p;
}

bool finishClip(const Read& r, int64_t soff, int64_t eoff, int64_t sloc, int64_t eloc, int64_t alnStart,
                int64_t alnEnd, ReadClip& clip) {
  // A read without bases (SEQ "*") or whose CIGAR claims more bases than it has
  // must not send the clip's users past its bases and qualities.
  eoff = std::min<int64_t>(eoff, r.len);
  if (soff < 0 || soff >= eoff || sloc > eloc) return false;
  clip.read = const_cast<Read*>(&r);
  clip.soff = static_cast<int32_t>(soff);
  clip.eoff = static_cast<int32_t>(eoff);
  clip.sloc = static_cast<Locus>(sloc);
  clip.eloc = static_cast<Locus>(eloc);
  clip.mate = nullptr;
  clip.alnStart = static_cast<Locus>(alnStart);
  clip.alnEnd = static_cast<Locus>(alnEnd);
  return true;
}

}  // namespace

bool Read::clipToWindow(Locus start, Locus stop, ReadClip& clip) const {
  if (len <= 0) return false;
  const Aligned a = alignedOf(*this);
  int64_t sloc = std::max<int64_t>(start, a.start), limit = std::min<int64_t>(stop, a.end);
  if (sloc >= limit) return false;
  StartWalk w;
  w.c = a.start;
  if (a.start < sloc) {
    w = walkToStart(*this, a, a.start, sloc);
  } else if (cigarLen > 0 && isGap(cigarOp(0) & 15) && !a.edgeSkip(0, cigarOp(0) & 15)) {
    w.inGap = true;
    w.gapEnd = static_cast<int64_t>(pos) + (cigarOp(0) >> 4);
  }
  if (w.inGap) {
    sloc = w.gapEnd;
    if (sloc >= limit) return false;
  }
  int64_t eoff = 0, eloc = 0;
  walkToEnd(*this, a, w, limit, eoff, eloc);
  return finishClip(*this, w.soff, eoff, sloc, eloc, sloc, eloc, clip);
}

bool Read::trimAndClip(Locus start, Locus stop, uint8_t minQual, ReadClip& clip, uint32_t options) const {
  if (len <= 0) return false;
  int64_t qs = 0;
  while (qs < len && quals[qs] < minQual) ++qs;
  if (qs == len) return false;
  int64_t qe = len;
  while (quals[qe - 1] < minQual) --qe;

  const Aligned a = alignedOf(*this);
  LeadingClip lc = leadingClip(*this, a);
  qs = std::max(qs, lc.minOffset);
  int64_t u = lc.start, v = unclippedEnd(*this, lc.end, a);
  int64_t alnStart = a.start, alnEnd = a.end;
  if (alnStart > u + qe) {  // every good base lies in the leading soft clip
    int64_t shift = alnStart - u - qe;
    alnStart += shift;
    alnEnd += shift;
    u += shift;
    v += shift;
  }

  PairShape ps = pairShape(*this, a);
  bool cut = (options & 2) && ps.readsThrough;
  bool aligned = (options & 1) || ((options & 2) && !ps.readsThrough);
  int64_t spanStart = aligned ? alnStart : u, spanEnd = aligned ? alnEnd : v;
  if (cut) {
    if (flag & 0x10)
      spanStart = std::max<int64_t>(spanStart, matePos);
    else
      spanEnd = std::min<int64_t>(spanEnd, spanStart + std::abs(static_cast<int64_t>(insertSize)));
  }

  int64_t sloc = std::max<int64_t>(start, spanStart), eloc = std::min<int64_t>(stop, spanEnd);
  if (sloc >= eloc) return false;

  // Reference position of a query offset: linear inside the soft clips, by the
  // CIGAR in between.
  auto refOf = [&](int64_t x) {
    if (u + x <= alnStart) return u + x;
    if (x + v >= len + alnEnd) return v - (len - x);
    return refPosOf(*this, a, x);
  };

  StartWalk w;
  w.c = alnStart;
  if (sloc <= alnStart) {
    w.soff = sloc - u;
  } else if (sloc >= alnEnd) {
    w.soff = len - (v - sloc);
  } else {
    w = walkToStart(*this, a, alnStart, sloc);
    if (w.inGap) {
      sloc = w.gapEnd;
      if (sloc >= eloc) return false;
    }
  }
  int64_t soff = w.soff;
  if (soff < qs) {
    sloc = refOf(qs);
    soff = qs;
    if (sloc >= eloc) return false;
  }

  int64_t eoff;
  if (eloc <= alnStart) {
    eoff = eloc - u;
  } else if (eloc >= alnEnd) {
    eoff = len - (v - eloc);
  } else {
    StartWalk from;
    from.c = alnStart;
    walkToEnd(*this, a, from, eloc, eoff, eloc);
  }
  if (eoff > qe) {
    eloc = refOf(qe);
    eoff = qe;
  }
  if (eoff <= soff) return false;
  return finishClip(*this, soff, eoff, sloc, eloc, alnStart, alnEnd, clip);
}

bool Read::clipForRegion(Locus winStart, Locus winEnd, Locus center, int margin, uint8_t threshold,
                         ReadClip& clip) const {
  if (len <= 0) return false;
  const int64_t A = winStart, B = winEnd, Y = center, D = margin;
  // [l, m) is the clip's reference span with query offsets [g, r) at its ends;
  // [h, f) the aligned span.
  const Aligned a = alignedOf(*this);
  LeadingClip lc = leadingClip(*this, a);
  int64_t l = lc.start, g = lc.minOffset;
  int64_t m = unclippedEnd(*this, 0, a), r = len;
  int64_t h = a.start, f = a.end;

  PairShape ps = pairShape(*this, a);
  if (ps.readsThrough) {
    if (flag & 0x10) {
      if (matePos > a.start) {
        g += matePos - l;
        l = h = matePos;
      }
    } else {
      int64_t cutEnd = std::min<int64_t>(a.end, a.start + std::abs(static_cast<int64_t>(insertSize)));
      if (cutEnd < a.end) {
        r -= m - cutEnd;
        m = f = cutEnd;
      }
    }
  }

  if (l + 1 < B && B < r + l - g) {  // the window ends inside the clip
    int64_t k = g + B - l;
    if (l + k <= g + h) {  // in the leading soft clip
      r = k;
      m = f = B;
    } else if (m + k <= r + f) {
      r = k;
      m = f = refPosOf(*this, a, k, true);
    } else {  // in the trailing soft clip
      m -= r - k;
      r = k;
    }
  }
  if (l + 1 < A && A < m) {  // the window starts inside the clip
    if (A < h) {
      g += A - l;
      l = A;
    } else if (A >= f) {
      return false;
    } else {
      int first = 0, last = 0;
      if (!getAlignment(static_cast<Locus>(A), static_cast<Locus>(A) + 1, first, last)) return false;
      g = first;
      l = h = A;
    }
  }

  g = std::max<int64_t>(g, 0);
  r = std::min<int64_t>(r, len);
  if (r <= g) return false;
  int64_t first = g, last = r;
  while (first < r && quals[first] <= threshold) ++first;
  if (first == r) return false;
  while (quals[last - 1] <= threshold) --last;

  bool linearStart = l + first < g + h;
  int64_t s, e;
  if (linearStart)
    s = l + first - g;
  else if (m + first < r + f)
    s = refPosOf(*this, a, first);
  else
    s = m - (r - first);
  if (linearStart && l + last - g <= h)
    e = l + last - g;
  else if (m + last <= r + f)
    e = refPosOf(*this, a, last, true);
  else
    e = m - (r - last);
  const int64_t found = s;

  if (e <= s) {
    bool nearCenter = (s >= Y - D && s <= Y + 1) || (e > Y && e <= Y + D + 1);
    if (!nearCenter) {
      first = std::max<int64_t>(first - (s - e), 0);
      s = e;
    }
  }
  if (last <= first) return false;

  int64_t pad = std::abs(D);
  int64_t sloc = pad > s ? 0 : s - pad, eloc = e + pad;
  if (found == a.start && cigarLen > 0 && (cigarOp(0) & 15) == kCigarIns)
    sloc = std::max<int64_t>(sloc - (cigarOp(0) >> 4), 0);
  if (e == a.end && cigarLen > 0 && (cigarOp(cigarLen - 1) & 15) == kCigarIns)
    eloc += cigarOp(cigarLen - 1) >> 4;
  clip.read = const_cast<Read*>(this);
  clip.soff = static_cast<int32_t>(first);
  clip.eoff = static_cast<int32_t>(last);
  clip.sloc = static_cast<Locus>(sloc);
  clip.eloc = static_cast<Locus>(eloc);
  clip.mate = nullptr;
  return true;
}

bool ReadClip::operator<(const ReadClip& o) const {
  if (sloc != o.sloc) return sloc < o.sloc;
  const Read& a = *read;
  const Read& b = *o.read;
  if ((a.flag ^ b.flag) & 0x10) return !(a.flag & 0x10);
  if (int c = std::strcmp(a.name, b.name)) return c < 0;
  if (a.flag != b.flag) return a.flag < b.flag;
  if (a.mapq != b.mapq) return a.mapq < b.mapq;
  if (a.mateTid != b.mateTid) return a.mateTid < b.mateTid;
  if (a.matePos != b.matePos) return a.matePos < b.matePos;
  return a.insertSize < b.insertSize;
}

namespace {

template <class Reads>
void clipAndSort(Locus start, Locus end, uint8_t minQual, const Reads& reads, std::vector<ReadClip>& clips,
                 uint32_t options) {
  clips.clear();
  clips.reserve(reads.size());
  ReadClip c;
  for (Read* r : reads)
    if (r->trimAndClip(start, end, minQual, c, options)) clips.push_back(c);
  std::sort(clips.begin(), clips.end());
}

}  // namespace

void makeReadClips(Locus start, Locus end, uint8_t minQual, const std::list<Read*>& reads,
                   std::vector<ReadClip>& clips, uint32_t options) {
  clipAndSort(start, end, minQual, reads, clips, options);
}

void makeReadClips(Locus start, Locus end, uint8_t minQual, const std::vector<Read*>& reads,
                   std::vector<ReadClip>& clips, uint32_t options) {
  clipAndSort(start, end, minQual, reads, clips, options);
}

void makeReadClipsIndexed(Locus start, Locus end, const std::list<Read*>& reads, std::vector<ReadClip>& clips,
                          std::vector<int>& mateIndex) {
  clips.clear();
  mateIndex.clear();
  clips.reserve(reads.size());
  ReadClip c;
  for (Read* r : reads)
    if (r->clipToWindow(start, end, c)) clips.push_back(c);
  std::sort(clips.begin(), clips.end());
  mateIndex.assign(clips.size(), -1);
  ReadNameTable<int> first;
  first.reserve(clips.size());
  for (int j = 0; j < static_cast<int>(clips.size()); ++j) {
    auto [it, added] = first.emplace(clips[j].read->name, j);
    if (added) continue;
    // The first clip of the name stays in the table, so a third clip pairs with it.
    mateIndex[j] = it->second;
    mateIndex[it->second] = j;
  }
}
