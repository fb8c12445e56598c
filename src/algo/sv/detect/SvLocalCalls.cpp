// SvLocalCalls.cpp: deletion and duplication calls and used-sequence keys.
#include "algo/sv/detect/SvLocalCalls.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "algo/sv/detect/PackedMatch.h"
#include "readdata/ref/FAHandle.h"

namespace sv {

char referenceBaseOr(FAHandle* reference, std::string_view contig, std::int64_t pos,
                     char fallback) {
  if (!reference || pos < 1) return fallback;
  char base = 0;
  const std::string name(contig);
  if (reference->fetch(name.c_str(), std::uint32_t(pos - 1), std::uint32_t(pos), &base) != 1)
    return fallback;
  return base;
}

// Joins an 'R' record a with an 'L' record b. True means that the pair was consumed: both are
// marked used even when the size limits keep the call from being written. False leaves both
// records untouched.
bool callDelDup(PointMtStruct& a, PointMtStruct& b, std::string_view contig,
                std::string_view contig2, LocalCallSink& sink, const DelDupOptions& options) {
  if (!isAvailable(a, sink.groups) || !isAvailable(b, sink.groups)) return false;
  if (a.side != 'R' || b.side != 'L') return false;
  const std::string anchorA = anchoredPart(a), clipA = clippedPart(a);
  const std::string anchorB = anchoredPart(b), clipB = clippedPart(b);
  // a's read runs into the clip; b's read comes out of its clip.
  const std::string s1 = anchorA + clipA, s2 = clipB + anchorB;
  const long u = a.anchorLen, v = long(clipB.size());
  int n = 0;
  // Shift u - v puts the two breakpoints on each other; a negative n slides b's read left, so that
  // the last -n bases of a's anchor face the first ones of b's. The loop leaves n at -11 when none
  // of the eleven placements fits.
  for (; n >= -10; --n)
    if (overlapMatchesAt(s1, s2, u - v + n)) break;
  if (n < -10) return false;

  markUsed(a, sink.groups);
  markUsed(b, sink.groups);
  sink.used.push_back({anchorA + anchorB, std::uint32_t(u)});
  const char ownBase = anchorB.empty() ? 'N' : anchorB.front();
  const PointMtStruct* members[] = {&a};
  const std::uint32_t support = supportOf(sink.groups, sink.evidence, members);
  const double mqA = a.meanMapq(), mqB = b.meanMapq();

  // Moves b's position past the bases that both anchors share. With a at 1000, b at 2000 and n =
  // -3, h is 2004, the length 1004 and the DEL runs from 1000 to 2003. With a at 2000, b at 1000
  // and n = 0 it is a DUP from 1001 to 1999.
  const long d = a.pos, g = b.pos, h = g - n + 1;
  // Below a mean mapping quality of 5 the pair is queued in place of being written. The poorly
  // mapped anchor becomes the sequence to realign and posA keeps the well-mapped position; with
  // both poor, both anchors go into `doubles`.
  if (options.realign && (mqA < 5.0 || mqB < 5.0)) {
    SVCandidate c;
    c.contig = std::string(contig);
    c.support = support;
    c.shift = n;
    c.mq1 = mqA;
    c.mq3 = mqB;
    c.refBase = ownBase;
    if (mqA >= 5.0) {
      c.seq = anchorB;
      c.orientation = 1;
      c.posA = a.pos;
      c.posB = b.pos;
      sink.singles.push_back(std::move(c));
    } else if (mqB >= 5.0) {
      c.seq = anchorA;
      c.orientation = -1;
      c.posA = b.pos;
      c.posB = a.pos;
      sink.singles.push_back(std::move(c));
    } else {
      c.seq = anchorA;
      c.seq2 = anchorB;
      c.orientation = 1;
      c.posA = a.pos;
      c.posB = b.pos;
      sink.doubles.push_back(std::move(c));
    }
    return true;
  }

  const long length = std::labs(h - d);
  const char* type = "FUS";
  // The size limits apply within one contig; a FUS is written without them, as a distance between
  // two contigs has no meaning.
  if (contig2 == "=" || contig2 == contig) {
    if (length < options.minSize || length > options.maxSize) return true;
    type = d < g ? "DEL" : "DUP";
  }
  const long pos = std::min(h, d);
  writeImpreciseSV(sink.out, sink.writer, type, contig, std::uint32_t(pos),
                   std::uint32_t(std::max(h, d) - 1), sink.counter,
                   referenceBaseOr(sink.reference, contig, pos, ownBase));
  return true;
}

// Gives the sequence in both orientations, so that a comparison can find it from either strand.
// The break offset is mirrored with it: offset 30 of 100 bases becomes 70. That sum needs the
// length of `seq`, so it comes before the moves.
std::vector<UsedSequence> evidenceKeys(const PointMtStruct& record) {
  std::string seq = evidenceSequence(record);
  const std::uint32_t offset = std::uint32_t(breakOffset(record));
  std::string rc = revCompText(seq);
  const std::uint32_t mirrored = std::uint32_t(seq.size()) - offset;
  return {{std::move(seq), offset}, {std::move(rc), mirrored}};
}

bool matchesUsedSequence(const UsedSequence& used, const UsedSequence& entry) {
  int shift = 0;
  return findOverlapShift(used.sequence, entry.sequence, int(used.breakOffset),
                          int(entry.breakOffset), shift);
}

namespace {

// The first shift k of T against S from n - |T| + 1 to n - 1 with an exact
// overlap gives n - k; -1 when none.
long clipOverlap(std::string_view s, std::string_view t, long n) {
  // The result n - k is the base of T that faces S[n], so it tells how much of T lies before the
  // cut. With n = 5 and 8 bases in T, k runs from -2 to 4 and the results tried go from 7 down to
  // 1.
  for (long k = n - long(t.size()) + 1; k <= n - 1; ++k)
    if (overlapMatchesAt(s, t, k)) return n - k;
  return -1;
}

std::string cut(std::string_view t, long from, long to) {
  return std::string(t.substr(std::size_t(from), std::size_t(to - from)));
}

struct Joined {
  std::string x, y;
  long ox = 0, oy = 0;
};

// Joins the reads of the two breakpoints of an inversion: P and Q are the 'R'
// and 'L' reads of one breakpoint, U and W those of the other, with their
// break offsets a, b, c and d; `flag` says which breakpoint comes first.
bool joinInversionSides(const std::string& p, const std::string& q, const std::string& u,
                        const std::string& w, long a, long b, long c, long d, bool flag,
                        Joined& out) {
  const long lp = long(p.size()), lq = long(q.size()), lu = long(u.size()), lw = long(w.size());
  // Reversing P moves its break to lp - a, and e1 is the base of U that faces it. With either read
  // missing there is nothing to compare; the value is then P's clip length, not negative, and the
  // join goes on with the read at hand.
  const long e1 = p.empty() || u.empty() ? lp - a : clipOverlap(revCompText(p), u, lp - a);
  if (e1 < 0) return false;
  const long e2 = q.empty() || w.empty() ? lq - b : clipOverlap(revCompText(q), w, lq - b);
  if (e2 < 0) return false;
  if (p.empty()) {
    out.x = flag ? revCompText(u) : u;
    out.ox = flag ? lu - c : c;
  } else if (u.empty()) {
    out.x = flag ? p : revCompText(p);
    out.ox = flag ? a : lp - a;
  } else if (flag) {
    // P gives its bases up to its break and U those up to e1, reverse complemented. With `flag`
    // false U's part leads instead, so that x begins at the first breakpoint either way.
    out.x = cut(p, 0, a) + revCompText(cut(u, 0, e1));
    out.ox = a;
  } else {
    out.x = cut(u, 0, e1) + revCompText(cut(p, 0, a));
    out.ox = e1;
  }
  if (q.empty()) {
    out.y = flag ? w : revCompText(w);
    out.oy = flag ? d : lw - d;
  } else if (w.empty()) {
    out.y = flag ? revCompText(q) : q;
    out.oy = flag ? lq - b : b;
  } else if (flag) {
    out.y = revCompText(cut(q, b, lq)) + cut(w, e2, lw);
    out.oy = lq - b;
  } else {
    out.y = revCompText(cut(w, e2, lw)) + cut(q, b, lq);
    out.oy = lw - e2;
  }
  return true;
}

bool agreeOver(std::string_view s, std::string_view t, std::size_t n) {
  return s.substr(0, n) == t.substr(0, n);
}

float coverageRatio(const std::vector<float>& cov) {
  return cov.size() == 2 ? cov[1] / cov[0] : -1.0f;
}

}  // namespace

bool callInversion(std::vector<PointMtStruct>& records, std::size_t i, std::size_t j,
                   std::string_view contig, std::string_view type, LocalCallSink& sink,
                   const InversionOptions& options) {
  // Sorts records k and k + 1 into the 'L' and 'R' slots by the side of the first. The side of the
  // second is not tested, so the caller must pass neighbours of opposite sides. `alone` or the end
  // of the list leaves a slot null.
  auto pick = [&](std::size_t k, bool alone, PointMtStruct*& l, PointMtStruct*& r) {
    l = r = nullptr;
    PointMtStruct* first = k < records.size() ? &records[k] : nullptr;
    PointMtStruct* next = !alone && k + 1 < records.size() ? &records[k + 1] : nullptr;
    if (first && first->side == 'L') {
      l = first;
      r = next;
    } else {
      r = first;
      l = next;
    }
  };
  PointMtStruct *l1, *r1, *l2, *r2;
  pick(i, options.firstAlone, l1, r1);
  pick(j, options.secondAlone, l2, r2);
  PointMtStruct* present[] = {l1, r1, l2, r2};
  for (PointMtStruct* z : present)
    if (z && !isAvailable(*z, sink.groups)) return false;
  if (!(l1 || r1) || !(l2 || r2)) return false;

  auto anchored = [](const PointMtStruct* z) { return z ? anchoredPart(*z) : std::string(); };
  auto clipped = [](const PointMtStruct* z) { return z ? clippedPart(*z) : std::string(); };
  const long h = l1 && r1 ? long(r1->pos) - long(l1->pos) : -1;
  const long k = l2 && r2 ? long(r2->pos) - long(l2->pos) : -1;
  if (std::labs(h) > options.distance || std::labs(k) > options.distance) return false;
  auto close = [](long v) { return v >= 0 && v <= 10; };

  Joined joined;
  if (close(h) && close(k)) {
    const std::string aL1 = anchored(l1), aL2 = anchored(l2), aR1 = anchored(r1), aR2 = anchored(r2);
    const std::string cL1 = clipped(l1), cL2 = clipped(l2), cR1 = clipped(r1), cR2 = clipped(r2);
    // The h reference bases between the two positions are covered by both reads, so they are
    // dropped from the end of the 'R' anchor here and from the start of the 'L' anchor below. The
    // next test keeps those substr calls in range.
    const long n1 = long(r1->anchorLen) - h, n2 = long(r2->anchorLen) - k;
    if (n1 < 0 || n2 < 0 || h > long(aL1.size()) || k > long(aL2.size())) return false;
    const std::string p1 = aL1.substr(std::size_t(h)), p2 = aL2.substr(std::size_t(k));
    // In an inversion a clip is the reverse strand of the other breakpoint's anchor of the same
    // side. 'L' clips are compared from the break outwards; 'R' clips are placed to end at it: an
    // anchor of 50 with k = 3 gives n2 = 47, and a clip of 20 lands at shift 27.
    if (!agreeOver(revCompText(cL1), p2, std::min(p2.size(), cL1.size()))) return false;
    if (!overlapMatchesAt(aR2, revCompText(cR1), n2 - long(cR1.size()))) return false;
    if (!agreeOver(revCompText(cL2), p1, std::min(p1.size(), cL2.size()))) return false;
    if (!overlapMatchesAt(aR1, revCompText(cR2), n1 - long(cR2.size()))) return false;
    joined.x = aR1.substr(0, std::size_t(n1)) + revCompText(aR2.substr(0, std::size_t(n2)));
    joined.ox = n1;
    joined.y = revCompText(p1) + p2;
    joined.oy = long(p1.size());
  } else {
    if (!close(h) && !close(k) && !options.firstAlone && !options.secondAlone) return false;
    auto readR = [&](const PointMtStruct* z) { return anchored(z) + clipped(z); };
    auto readL = [&](const PointMtStruct* z) { return clipped(z) + anchored(z); };
    const std::string sR1 = readR(r1), sL1 = readL(l1), sR2 = readR(r2), sL2 = readL(l2);
    const long cR1 = long(clipped(r1).size()), cL1 = long(clipped(l1).size());
    const long cR2 = long(clipped(r2).size()), cL2 = long(clipped(l2).size());
    // The first breakpoint is passed as P and Q when its two reads are close, otherwise the second
    // one is. `flag` tells the join which it was, so x and y come out in the same layout as in the
    // branch above.
    const bool ok =
        close(h) ? joinInversionSides(sR1, sL1, sR2, sL2, long(sR1.size()) - cR1, cL1,
                                      long(sR2.size()) - cR2, cL2, true, joined)
                 : joinInversionSides(sR2, sL2, sR1, sL1, long(sR2.size()) - cR2, cL2,
                                      long(sR1.size()) - cR1, cL1, false, joined);
    if (!ok) return false;
  }

  // Up to here no record or list has been changed, so the false returns above leave the records
  // free for other calls.
  sink.used.push_back({joined.x, std::uint32_t(joined.ox)});
  sink.used.push_back({joined.y, std::uint32_t(joined.oy)});
  const std::uint32_t x = l1 ? l1->pos : r1->pos;
  const std::uint32_t y = (l2 ? l2->end : r2->end) - 1;
  auto mq = [](const PointMtStruct* z) { return z ? z->meanMapq() : 0.0; };
  const double m1 = mq(l1), m2 = mq(r1), m3 = mq(l2), m4 = mq(r2);
  for (PointMtStruct* z : present)
    if (z) markUsed(*z, sink.groups);
  const PointMtStruct* members[] = {l1, r1, l2, r2};
  const std::uint32_t support = supportOf(sink.groups, sink.evidence, members);
  std::vector<float> cov1, cov2;
  if (sink.coverage && sink.stems) {
    cov1 = windowCoverage(*sink.coverage, *sink.stems, x, contig);
    cov2 = windowCoverage(*sink.coverage, *sink.stems, y, contig);
  }
  const float ratio1 = coverageRatio(cov1), ratio2 = coverageRatio(cov2);
  char ownBase = 'N';
  if (l1) {
    const std::string a = anchoredPart(*l1);
    if (!a.empty()) ownBase = a.front();
  } else if (l2) {
    // The clip of l2 is the reverse strand of breakpoint 1, so its last base, complemented, stands
    // in for the first anchor base of the absent l1.
    const std::string c = clippedPart(*l2);
    if (!c.empty()) ownBase = complementBase(c.back());
  }

  // A missing read counts as quality 0, so one read of quality 5 or more is enough to keep its
  // breakpoint from being realigned.
  const bool poor1 = m1 < 5.0 && m2 < 5.0, poor2 = m3 < 5.0 && m4 < 5.0;
  if (options.realign && (poor1 || poor2)) {
    SVCandidate c;
    c.contig = std::string(contig);
    c.support = support;
    c.posA = x;
    c.posB = y;
    c.mq1 = m1;
    c.mq2 = m2;
    c.mq3 = m3;
    c.mq4 = m4;
    c.cov1 = cov1;
    c.cov2 = cov2;
    c.refBase = ownBase;
    // Undoes the inversion: x holds left1 + rc(left2) and y holds rc(right1) + right2, so these
    // two become left1 + right1 and left2 + right2. Flanks AC, GT and TT, CA give x = ACAA and y =
    // ACCA, from which ACGT and TTCA come back.
    const std::string left = cut(joined.x, 0, joined.ox) + revCompText(cut(joined.y, 0, joined.oy));
    const std::string right = revCompText(cut(joined.x, joined.ox, long(joined.x.size()))) +
                              cut(joined.y, joined.oy, long(joined.y.size()));
    if (poor1 && poor2) {
      c.seq = left;
      c.seq2 = right;
      c.shift = std::int32_t(joined.ox);
      c.len2 = std::int32_t(long(joined.x.size()) - joined.ox);
      c.orientation = 0;
      c.ratio1 = ratio1;
      c.ratio2 = ratio2;
      sink.doubles.push_back(std::move(c));
    } else if (poor1) {
      c.seq = left;
      c.shift = std::int32_t(joined.ox);
      c.orientation = -1;
      c.ratio1 = ratio1;
      sink.singles.push_back(std::move(c));
    } else {
      c.seq = right;
      c.shift = std::int32_t(long(joined.x.size()) - joined.ox);
      c.orientation = 1;
      c.ratio1 = ratio2;
      // In this function's singles posA is the breakpoint to realign, hence the swap, and ratio1
      // carries that breakpoint's ratio. The singles of callDelDup hold the well-mapped position
      // in posA instead.
      c.posA = y;
      c.posB = x;
      sink.singles.push_back(std::move(c));
    }
    return true;
  }
  // y is already an end minus 1, so the + 1 makes the size inclusive: 1000 and 1999 give 1000.
  // Signed arithmetic keeps an x above y from wrapping.
  const long size = std::labs(long(y) - long(x) + 1);
  if (size >= options.minSize && size <= options.maxSize)
    writeImpreciseSV(sink.out, sink.writer, type, contig, x, y, sink.counter,
                     referenceBaseOr(sink.reference, contig, std::min(x, y), ownBase));
  return true;
}

void writeCandidateList(const std::vector<SVCandidate>& list, std::string& out,
                        const SvWriterState& writer, std::string_view type,
                        std::uint64_t& counter, long minLength, long maxLength,
                        FAHandle* reference) {
  for (const SVCandidate& c : list) {
    const std::uint32_t lo = std::min(c.posA, c.posB), hi = std::max(c.posA, c.posB);
    const long length = long(hi) + 1 - long(lo);
    if (length >= minLength && length <= maxLength)
      writeImpreciseSV(out, writer, type, c.contig, lo, hi, counter,
                       referenceBaseOr(reference, c.contig, lo, c.refBase));
  }
}

void writeDelDupList(const std::vector<SVCandidate>& list, std::string& out,
                     const SvWriterState& writer, std::uint64_t& counter, long minLength,
                     long maxLength, FAHandle* reference) {
  for (const SVCandidate& c : list) {
    long p = c.posA, q = c.posB;
    // callDelDup stores b's position in posB for orientation 1 and in posA for -1. After the swap
    // p is b's position in both cases and e equals the h computed there: 1000 and 2000 with shift
    // -3 and orientation 1 give a DEL from 1000 to 2003.
    if (c.orientation == 1) std::swap(p, q);
    const long e = p - c.shift + 1;
    const long length = std::labs(e - q);
    if (length < minLength || length > maxLength) continue;
    const long pos = std::min(q, e);
    writeImpreciseSV(out, writer, q < p ? "DEL" : "DUP", c.contig, std::uint32_t(pos),
                     std::uint32_t(std::max(q, e) - 1), counter,
                     referenceBaseOr(reference, c.contig, pos, c.refBase));
  }
}

void writeCandidateFastq(const std::vector<SVCandidate>& list, std::string& out,
                         std::string_view prefix) {
  for (std::size_t i = 0; i < list.size(); ++i)
    writeFastqRecord(out, readName(prefix, list[i].contig, std::int64_t(i)), list[i].seq);
}

void writeCandidatePairFastq(const std::vector<SVCandidate>& list, std::string& out,
                             std::string_view prefix) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    writeFastqRecord(out, readName(prefix, "L", std::int64_t(i)), list[i].seq);
    writeFastqRecord(out, readName(prefix, "R", std::int64_t(i)), list[i].seq2);
  }
}

void writeRecordFastq(const std::vector<PointMtStruct*>& records, std::string_view contig,
                      const GroupList& groups, const EvidenceMap& evidence,
                      std::vector<ReadHit>& hits, std::string& out,
                      const RecordFastqThresholds& t) {
  hits.resize(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Marks the slot as having no hit, and writeHitRecords skips such slots. They run parallel to
    // `records`, so a record that is not written out still keeps its place.
    hits[i].pos = 2147483647;
    const PointMtStruct& r = *records[i];
    if (!isAvailable(r, groups)) continue;
    const double mq = r.meanMapq();
    const PointMtStruct* members[] = {&r};
    const std::uint32_t s = supportOf(groups, evidence, members);
    if (mq >= 5.0 && ((long(r.clipLen) > t.minClip && long(s) >= t.minSupport) ||
                      (long(s) >= t.initMinSupport && long(r.clipLen) > t.initMinClip))) {
      writeFastqRecord(out, readName(kRecordPrefix, contig, std::int64_t(i)), clippedPart(r));
      hits[i].support = s;
      hits[i].meanMapq = mq;
    }
  }
}

void writeHitRecords(const std::map<std::string, std::vector<PointMtStruct*>>& records,
                     const std::map<std::string, std::vector<ReadHit>>& hits, std::string& out,
                     const SvWriterState& writer, std::uint64_t& counter, GroupList& groups,
                     std::vector<UsedSequence>& used, bool crossContig, long minLength,
                     long maxLength, FAHandle* reference) {
  for (const auto& [contig, list] : records) {
    auto found = hits.find(contig);
    if (found == hits.end()) {
      std::fprintf(stderr, "Unable to find hit record for %s\n", contig.c_str());
      continue;
    }
    const std::vector<ReadHit>& slots = found->second;
    for (std::size_t i = 0; i < list.size() && i < slots.size(); ++i) {
      PointMtStruct& o = *list[i];
      const ReadHit& h = slots[i];
      if (h.pos == 2147483647 || !isAvailable(o, groups)) continue;
      long k = o.pos, p = 0, l = 0;
      bool write = true;
      const bool otherContig = h.contig != contig;
      // A hit contig of "=" also comes this way because it differs from the name, but below it is
      // sized as a DEL or DUP, not written as a FUS.
      if (otherContig) {
        if (o.side == 'R') k += o.clipLen;
        p = h.pos;
        l = k;
        write = crossContig;
      } else if (o.side == 'R') {
        p = h.pos;
        l = k;
      } else {
        // For an 'L' record the far breakpoint is where the realigned clip ends. A hit at 970 with
        // 30 clip bases and a record at 2000 give l = 1000 and p = 2000, a DEL from 1000 to 1999.
        p = k;
        l = long(h.pos) + o.clipLen;
      }
      if (write) {
        const std::string clip = clippedPart(o);
        const char ref = clip.empty() ? 'N' : clip.front();
        const char* type = nullptr;
        if (otherContig && h.contig != "=") {
          type = "FUS";
        } else {
          const long length = std::labs(p - l);
          if (length >= minLength && length <= maxLength)
            type = std::uint32_t(l) < std::uint32_t(p - 1) ? "DEL" : "DUP";
        }
        if (type)
          writeImpreciseSV(out, writer, type, contig, std::uint32_t(std::min(p, l)),
                           std::uint32_t(std::max(p, l) - 1), counter,
                           referenceBaseOr(reference, contig, std::min(p, l), ref));
      }
      used.push_back({anchoredPart(o) + clippedPart(o), o.anchorLen});
      // Also reached when the hit wrote no call, because of its size or its contig, so the record
      // is consumed either way.
      markUsed(o, groups);
    }
  }
}

}  // namespace sv
