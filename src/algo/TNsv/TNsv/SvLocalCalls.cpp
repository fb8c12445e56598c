// SvLocalCalls.cpp: deletion and duplication calls and used-sequence keys.
#include "algo/TNsv/TNsv/SvLocalCalls.h"

#include <algorithm>
#include <cstdlib>

#include "algo/TNsv/TNsv/PackedMatch.h"
#include "readdata/ref/FAHandle.h"

namespace sv {

char referenceBaseOr(FAHandle* reference, std::string_view contig, std::int64_t pos,
                     char fallback) {
  // `pos` is 1-based and becomes the half-open range pos - 1 to pos, so anything below 1 has to be
  // turned away before the unsigned casts.
  if (!reference || pos < 1) return fallback;
  char base = 0;
  const std::string name(contig);
  if (reference->fetch(name.c_str(), std::uint32_t(pos - 1), std::uint32_t(pos), &base) != 1)
    return fallback;
  return base;
}

// False means that the records were left untouched. True means that both are used up, even if the
// size limits then suppress the call.
bool callDelDup(PointMtStruct& a, PointMtStruct& b, std::string_view contig,
                std::string_view contig2, LocalCallSink& sink, const DelDupOptions& options) {
  if (!isAvailable(a, sink.groups) || !isAvailable(b, sink.groups)) return false;
  if (a.side != 'R' || b.side != 'L') return false;
  const std::string anchorA = anchoredPart(a), clipA = clippedPart(a);
  const std::string anchorB = anchoredPart(b), clipB = clippedPart(b);
  // a's read runs into the clip; b's read comes out of its clip.
  const std::string s1 = anchorA + clipA, s2 = clipB + anchorB;
  // The breakpoint is at index `u` in s1 and `v` in s2, so offset u - v brings them face to face:
  // 60 and 25 give 35. The loop then tries up to ten bases less and ends at -11 when nothing
  // matches.
  const long u = a.anchorLen, v = long(clipB.size());
  int n = 0;
  for (; n >= -10; --n)
    if (overlapMatchesAt(s1, s2, u - v + n)) break;
  if (n < -10) return false;

  // Marking comes before the realignment and size branches, so every path below consumes the pair
  // and records its joined sequence, with the break after a's anchor.
  markUsed(a, sink.groups);
  markUsed(b, sink.groups);
  sink.used.push_back({anchorA + anchorB, std::uint32_t(u)});
  const char ownBase = anchorB.empty() ? 'N' : anchorB.front();
  const PointMtStruct* members[] = {&a};
  const std::uint32_t support = supportOf(sink.groups, sink.evidence, members);
  const double mqA = a.meanMapq(), mqB = b.meanMapq();

  // The shift found moves b's end: g = 5000 and n = -2 give h = 5003.
  const long d = a.pos, g = b.pos, h = g - n + 1;
  // With a mean mapping quality below 5 on either side, the pair is queued as a candidate and not
  // written here; the size limits below are not applied to it.
  if (options.realign && (mqA < 5.0 || mqB < 5.0)) {
    SVCandidate c;
    c.contig = std::string(contig);
    c.support = support;
    c.shift = n;
    c.mq1 = mqA;
    c.mq3 = mqB;
    c.refBase = ownBase;
    // The well-mapped record supplies `posA`, and the other one's anchor becomes the sequence to
    // place. If both are poor, both anchors go into one double candidate.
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
  // Size limits and the DEL or DUP choice apply only within one contig. With d = 1000 and h = 5003
  // the length is 4003, and the call runs from 1000 to 5002.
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

std::vector<UsedSequence> evidenceKeys(const PointMtStruct& record) {
  std::string seq = evidenceSequence(record);
  const std::uint32_t offset = std::uint32_t(breakOffset(record));
  std::string rc = revCompText(seq);
  // On the other strand the break is counted from the opposite end: offset 30 of 100 bases becomes
  // 70. The size must be read before `seq` is moved away below.
  const std::uint32_t mirrored = std::uint32_t(seq.size()) - offset;
  return {{std::move(seq), offset}, {std::move(rc), mirrored}};
}

bool matchesUsedSequence(const UsedSequence& used, const UsedSequence& entry) {
  // Needed only as an output argument; the shift found is dropped, since just the fact of a match
  // counts here.
  int shift = 0;
  return findOverlapShift(used.sequence, entry.sequence, int(used.breakOffset),
                          int(entry.breakOffset), shift);
}

}  // namespace sv
