// BndPairRecords.cpp: insertion candidates, pair and insertion records.
#include "algo/sv/detect/BndPairRecords.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "algo/sv/detect/QualScore.h"
#include "algo/sv/detect/SvLocalCalls.h"
#include "readdata/ref/Contig.h"

namespace sv {

namespace {

// Builds insertion candidates from two breakend sides, then scores and writes pair and insertion
// records through the shared context. Both candidate builders give side1, side2 and pos1 the same
// meaning, so their results can go down one path. The two near-used loops skip candidates whose
// sides are no longer available, measure how far the rest lie from positions in the used table,
// and pass those that qualify to the record writers. The writers mark both sides used in
// ctx.groups, which the loops' availability tests consult, so the order of visiting candidates
// matters.
constexpr std::uint16_t kMinInsertionClip = 20;

const char* contigName(const PairWriteContext& ctx, std::uint32_t index) {
  return ctx.contigs.at(index)->name;
}

}  // namespace

// Appends a candidate and returns true only if both supports exceed minSupport (equality fails)
// and both clips reach the minimum. Only x's side is tested: unless x is 'R', y is taken as the
// 'R' side.
bool insertionCandidate(PointMtStruct& x, PointMtStruct& y, std::uint32_t contig,
                        std::uint32_t minSupport, std::vector<BNDIndex>& out) {
  PointMtStruct& r = x.side == 'R' ? x : y;
  PointMtStruct& o = x.side == 'R' ? y : x;
  if (!(minSupport < x.support && minSupport < y.support)) return false;
  if (x.clipLen < kMinInsertionClip || y.clipLen < kMinInsertionClip) return false;
  BNDIndex b;
  b.side1 = &o;
  b.side2 = &r;
  b.contig1 = contig;
  // The smaller of the 'R' position and the base before the other side: 100 and 103 give min(100,
  // 102) = 100, while 105 and 101 give min(105, 100) = 100.
  b.pos1 = std::min(r.pos, o.pos - 1);
  out.push_back(std::move(b));
  return true;
}

// Expects y at or after x; equal positions pass only with order false. A true result does not
// prove that something was added, since too wide a gap also returns true.
bool pairInsertionSides(const BNDIndex& x, const BNDIndex& y, std::uint32_t contig, long maxGap,
                        std::uint32_t minReadPairSupport,
                        std::map<std::uint32_t, std::vector<BNDIndex>>& out, bool order) {
  const std::uint32_t px = x.side1->pos, py = y.side1->pos;
  if (py < px || (py == px && order)) return false;
  // Tested before clips and counts, so distance alone decides this result. A gap of exactly maxGap
  // goes on to the other tests.
  if (long(py) - long(px) > maxGap) return true;
  if (x.side1->clipLen < kMinInsertionClip || y.side1->clipLen < kMinInsertionClip) return false;
  if (!(x.E4 + y.E4 < 2 && x.E2 >= minReadPairSupport && y.E2 >= minReadPairSupport))
    return false;
  BNDIndex b;
  b.contig1 = contig;
  // With order set, x takes the role the 'R' side has in insertionCandidate, so y becomes side1.
  // The counts must follow the same swap: E2 and E4 come from side1's source, E3 and E5 from
  // side2's.
  const BNDIndex& first = order ? y : x;
  const BNDIndex& second = order ? x : y;
  b.side1 = first.side1;
  b.side2 = second.side1;
  b.E2 = first.E2;
  b.E3 = second.E2;
  b.E4 = first.E4;
  b.E5 = second.E4;
  // For px = 100 and py = 104 this gives 100 with order set and 99 without.
  b.pos1 = order ? std::min(px, py - 1) : std::min(py, px - 1);
  out[b.pos1].push_back(std::move(b));
  return true;
}

// Distance to the nearest used position in one direction: at or after pos for 'L', at or before it
// otherwise. With 100 and 150 used, pos 120 gives 30 for 'L' and 20 for 'R'; a used position equal
// to pos gives 0. An absent contig or no position in that direction gives kNoDistance.
std::uint32_t usedDistance(const UsedPositionTable& table, std::string_view contig,
                           std::uint32_t pos, char side) {
  const auto& entry = table.bySide[side == 'L' ? 1 : 0];
  auto found = entry.find(contig);
  if (found == entry.end()) return kNoDistance;
  const auto& used = found->second;
  if (side == 'L') {
    auto it = used.lower_bound(pos);
    return it == used.end() ? kNoDistance : it->first - pos;
  }
  // upper_bound finds the first position past pos, so the entry before it may equal pos; at
  // begin() there is no such entry to step back to.
  auto it = used.upper_bound(pos);
  if (it == used.begin()) return kNoDistance;
  return pos - std::prev(it)->first;
}

void writePairRecord(const BNDIndex& pair, std::uint32_t usedDist, PairWriteContext& ctx) {
  PointMtStruct& s1 = *pair.side1;
  PointMtStruct& s2 = *pair.side2;
  markUsed(s1, ctx.groups);
  markUsed(s2, ctx.groups);
  // Positions on different contigs have no meaningful difference, so the span takes the
  // kNoDistance value instead.
  const double span = pair.contig1 == pair.contig2
                          ? double(std::labs(long(pair.pos2) - long(pair.pos1)))
                          : double(kNoDistance);
  // The scorer gets these by position, so their order must be kept. Paired measures enter as the
  // smaller of the two sides, letting the weaker side set the value.
  const std::array<double, 9> features = {std::min(s1.meanMapq(), s2.meanMapq()),
                                          double(std::min(s1.anchorLen, s2.anchorLen)),
                                          double(std::min(pair.E2, pair.E3)),
                                          0,
                                          0,
                                          double(usedDist),
                                          span,
                                          double(std::min(s1.support, s2.support)),
                                          double(pair.E1)};
  const double score = ctx.score.pairScore(ctx.scoreSwitch, features).first;
  const char* name1 = contigName(ctx, pair.contig1);
  const char* name2 = contigName(ctx, pair.contig2);
  const char own1 = "ACGT"[packedBaseAt(s1.bases, s1.clipLen, s1.side)];
  const char own2 = "ACGT"[packedBaseAt(s2.bases, s2.clipLen, s2.side)];
  writeBndPair(ctx.out, ctx.writer, s1.side == 'L', s2.side == 'R', pair.seq1, pair.seq2, name1,
               score, ctx.threshold, name2, pair.pos1, pair.pos2,
               referenceBaseOr(ctx.reference, name1, pair.pos1, own1),
               referenceBaseOr(ctx.reference, name2, pair.pos2, own2),
               {s1.support, s1.depth}, {s2.support, s2.depth});
  ++ctx.pairsWritten;
}

void writePairsNearUsed(const BreakendPairMap& pairs, const UsedPositionTable& table,
                        std::uint32_t limit, PairWriteContext& ctx) {
  for (const auto& [contig, byKey] : pairs)
    for (const auto& [key, list] : byKey)
      for (const auto& pair : list) {
        // Checked anew for each pair, because a record written earlier in this loop may have
        // marked one of these sides used.
        if (!isAvailable(*pair->side1, ctx.groups) || !isAvailable(*pair->side2, ctx.groups) ||
            pair->E4 != 0)
          continue;
        const std::uint32_t d1 =
            usedDistance(table, contigName(ctx, pair->contig1), pair->pos1, pair->side1->side);
        // One near side is enough. The first is tried first and its distance goes into the score;
        // the continue keeps a pair with both sides near from being written twice.
        if (d1 < limit) {
          writePairRecord(*pair, d1, ctx);
          continue;
        }
        const std::uint32_t d2 =
            usedDistance(table, contigName(ctx, pair->contig2), pair->pos2, pair->side2->side);
        if (d2 < limit) writePairRecord(*pair, d2, ctx);
      }
}

void writeInsertionRecord(const BNDIndex& ins, std::uint32_t distR, std::uint32_t distL,
                          PairWriteContext& ctx, std::uint64_t& counter) {
  PointMtStruct& s1 = *ins.side1;
  PointMtStruct& s2 = *ins.side2;
  markUsed(s1, ctx.groups);
  markUsed(s2, ctx.groups);
  const double score = ctx.score.insertionScore(
      0, 0, ins.E2, ins.E3, distR, distL, std::min(s1.meanMapq(), s2.meanMapq()),
      double(std::min(s1.anchorLen, s2.anchorLen)), double(std::min(s1.clipLen, s2.clipLen)),
      double(std::min(s1.support, s2.support)), double(std::labs(long(s2.pos) - long(s1.pos))));
  // Only contig1 is read: both sides of an insertion lie on one contig, and the builders set no
  // contig2.
  const char* name = contigName(ctx, ins.contig1);
  // Without a reference: the first anchored base of an 'L' record; for an 'R'
  // record the complement of its last packed base, the anchored base nearest
  // the clip in genome orientation.
  const char own = s1.side == 'L'
                       ? "ACGT"[packedBaseAt(s1.bases, s1.clipLen, 'L')]
                       : "ACGT"[packedBaseAt(s1.bases, std::uint16_t(s1.length() - 1), 'R')];
  writeInsertion(ctx.out, ctx.writer, name, ins.pos1, referenceBaseOr(ctx.reference, name, ins.pos1, own),
                 {s1.support, s1.depth}, score, ctx.threshold, {s2.support, s2.depth}, counter);
}

void writeInsertionsNearUsed(const InsertionMap& insertions, const UsedPositionTable& table,
                             std::uint32_t limit, std::uint32_t minCount, PairWriteContext& ctx,
                             std::uint64_t& counter) {
  for (const auto& [contig, byPos] : insertions)
    for (const auto& [pos, list] : byPos)
      for (const BNDIndex& ins : list) {
        if (!isAvailable(*ins.side1, ctx.groups) || !isAvailable(*ins.side2, ctx.groups)) continue;
        const char* name = contigName(ctx, ins.contig1);
        const std::uint32_t dR = usedDistance(table, name, ins.pos1, 'R');
        const std::uint32_t dL = usedDistance(table, name, ins.pos1, 'L');
        // Each direction must pass by itself, by its count or by a used position closer than
        // limit. With minCount 3 and limit 50, E2 = 1 with dR = 20 and E3 = 5 with no 'L'
        // neighbour is kept; dR = 50 would drop it.
        if ((ins.E2 < minCount && dR >= limit) || (ins.E3 < minCount && dL >= limit)) continue;
        writeInsertionRecord(ins, dR, dL, ctx, counter);
      }
}

void releasePairs(BreakendPairMap& pairs) { pairs.clear(); }

}  // namespace sv
