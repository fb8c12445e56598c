// MateFixing.cpp: syncing the mate flags and insert sizes of pairs.
#include "algo/dedup/MateFixing.h"

#include <cstdlib>

#include "algo/dedup/MateInfoBase.h"
#include "algo/dedup/ScoreInfo.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/reads/ReadPairs.h"
#include "readdata/record/BamRecord.h"

bool mateIsDistant(const Read& read, std::int32_t pairStartDistThr) {
  // A mate that names no contig has no score record anywhere: the read is
  // judged on its own, as one whose mate is unmapped.
  if (!read.mateContigName()) return false;
  // Contig ids decide only when both are set; if either is negative, the start distance below
  // decides instead.
  if (read.tid >= 0 && read.mateTid >= 0 && read.tid != read.mateTid) return true;
  // Widened to 64 bits so the difference cannot wrap. The threshold itself counts as distant: with
  // 1000, starts 5000 and 4000 give true, 5000 and 4001 give false.
  return std::llabs(static_cast<std::int64_t>(read.pos) - read.matePos) >= pairStartDistThr;
}

void fixMatePair(MateFixes& mateFixes, const Read& a, const Read& b, const WindowBounds& bounds) {
  // When neither read carries 0x40, a stands in as the first; when both do, b does.
  const Read& x = (b.flag & 0x40) ? b : a;
  const Read& y = &x == &a ? b : a;
  std::uint16_t fx = x.flag, fy = y.flag;
  // Works on copies, so the reads keep their old flags and the comparisons below can tell whether
  // anything changed.
  syncMateFlags(fx, fy);
  const int s = computeInsertSize(contigIndexOf(x), x.flag, static_cast<std::int32_t>(x.pos),
                                  static_cast<std::int32_t>(x.end), contigIndexOf(y), y.flag,
                                  static_cast<std::int32_t>(y.pos), static_cast<std::int32_t>(y.end));
  // The insert size is signed from x's side, so y must carry its negation: 300 for x means -300
  // for y.
  if ((fx != x.flag || s != x.insertSize) && bounds.owns(x)) mateFixes[&x] = {fx, s};
  if ((fy != y.flag || -s != y.insertSize) && bounds.owns(y)) mateFixes[&y] = {fy, -s};
}

void fixMateFromRecord(MateFixes& mateFixes, const Read& read, std::int32_t mateEnd, std::int32_t mateFlags,
                       const WindowBounds& bounds) {
  if (!bounds.owns(read)) return;
  // The record's status bits sit above bit 15 and are cut off here: 0x10063 becomes 0x0063.
  std::uint16_t own = read.flag, mate = static_cast<std::uint16_t>(mateFlags);
  syncMateFlags(own, mate);
  const int s = computeInsertSize(contigIndexOf(read), read.flag, static_cast<std::int32_t>(read.pos),
                                  static_cast<std::int32_t>(read.end), mateContigIndexOf(read),
                                  static_cast<std::uint16_t>(mateFlags), read.matePos, mateEnd);
  if (own != read.flag || s != read.insertSize) mateFixes[&read] = {own, s};
}

void fixMate(const DedupParams& params, const MateInfoBase& mateInfo, const WindowBounds& bounds,
             const std::list<Read*>& reads, std::uint32_t readFlagMask, MateFixes& mateFixes) {
  if (reads.empty()) return;
  static ProfileTimer* fixTimer = ProfileTimer::get("fixMate");
  static ProfileTimer* pairTimer = ProfileTimer::get("find_pairEnds");
  TimerScope timing(fixTimer);
  std::list<Read*> singles, pairs;
  for (Read* read : reads)
    if (!(read->flag & readFlagMask)) singles.push_back(read);
  {
    TimerScope pairing(pairTimer);
    extractPairs(singles, pairs, 0);
  }
  // Mates stand next to each other in the list, so each turn takes two entries and the length must
  // be even.
  for (auto it = pairs.begin(); it != pairs.end();) {
    const Read& a = **it++;
    const Read& b = **it++;
    fixMatePair(mateFixes, a, b, bounds);
  }
  // What pairing left over has no mate in this window, so only a score record can supply the
  // mate's values.
  for (const Read* read : singles) {
    if (!bounds.owns(*read) || !mateIsDistant(*read, params.pairStartDistThr)) continue;
    // Without a record the read gets no entry and keeps its fields.
    if (const ScoreInfo* mate = mateInfo.lookup(*read))
      fixMateFromRecord(mateFixes, *read, mate->alignEnd, mate->flags, bounds);
  }
}
