// BreakendIntervals.cpp: search windows of breakend pairs and insertions.
#include "algo/sv/detect/BreakendIntervals.h"

#include "algo/sv/detect/QualScore.h"
#include "algo/sv/detect/SvLocalCalls.h"
#include "readdata/ref/Contig.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <stdexcept>

namespace sv {

namespace {

// Stores the window under its own lower end and keeps the widest width seen, so that a lookup
// knows how far back a window reaching its position can start. Reversed ends, as unsigned
// wrap-around gives them, throw before anything is stored. The pair pointer is borrowed.
void append(IntervalSide& side, std::uint32_t contig, Window own, Window mate, BNDIndex* pair,
            std::uint32_t& largestSpan, const char* check) {
  if (own.lo > own.hi) throw std::logic_error(check);
  side[contig][own.lo].push_back({own.hi, mate.lo, mate.hi, pair});
  largestSpan = std::max(largestSpan, own.hi - own.lo);
}

}  // namespace

// Position 1000 gives 979 to 1499. The test keeps p - 21 from wrapping; at 20 and below the lower
// end is 0.
Window leftWindow(std::uint32_t p) { return {p <= 20 ? 0u : p - 21, p + 499}; }

// With margin 100 the reach is 600, so position 1000 gives 399 to 1019, and position 300 gives 0
// to 319. The comparison comes before the subtraction because the values are unsigned.
Window pairRightWindow(std::uint32_t p, std::uint32_t margin) {
  const std::uint32_t reach = margin + 500;
  return {p - 1 < reach ? 0u : (p - 1) - reach, p + 19};
}

// Both ends lie one higher than for a pair: position 1000 with margin 100 gives 400 to 1020.
Window insertionRightWindow(std::uint32_t n, std::uint32_t margin) {
  const std::uint32_t reach = margin + 500;
  return {n < reach ? 0u : n - reach, n + 20};
}

IntervalTable pairIntervals(const BreakendPairMap& pairs, const GroupList& groups,
                            std::uint32_t margin, std::uint32_t& largestSpan) {
  IntervalTable table;
  largestSpan = 0;
  for (const auto& [contig, byKey] : pairs)
    for (const auto& [key, list] : byKey)
      for (const auto& pair : list) {
        const PointMtStruct& s1 = *pair->side1;
        const PointMtStruct& s2 = *pair->side2;
        // A pair with either record already taken gets no window, so no read pairs are counted for
        // it.
        if (!isAvailable(s1, groups) || !isAvailable(s2, groups)) continue;
        const Window w1 = s1.side == 'L' ? leftWindow(s1.pos) : pairRightWindow(s1.pos, margin);
        const Window w2 = s2.side == 'R' ? pairRightWindow(s2.pos, margin) : leftWindow(s2.pos);
        // The two tests agree when the sides differ: L..R gives true == true and R..L gives false
        // == false, both group 0. L..L and R..R make them disagree and go to group 1.
        const int group = (s1.side == 'L') == (s2.side == 'R') ? 0 : 1;
        // The pair is filed under its first record alone, with the second record's window as the
        // mate range. The table holds raw pointers, so the pair map has to outlive it.
        append(table[std::size_t(group)][s1.side == 'L' ? 0 : 1], pair->contig1, w1, w2,
               pair.get(), largestSpan, "UpBound1>=LoBound1");
      }
  return table;
}

void insertionIntervals(InsertionMap& insertions, const GroupList& groups, std::uint32_t margin,
                        IntervalTable& table, std::uint32_t& largestSpan) {
  for (auto& [contig, byPos] : insertions)
    for (auto& [pos, list] : byPos)
      for (BNDIndex& ins : list) {
        const PointMtStruct& s1 = *ins.side1;
        const PointMtStruct& s2 = *ins.side2;
        if (!isAvailable(s1, groups) || !isAvailable(s2, groups)) continue;
        // Both windows are centred on the insertion's pos1, not on the records' own positions; the
        // record's side only picks the shape.
        auto window = [&](const PointMtStruct& r) {
          return r.side == 'R' ? insertionRightWindow(ins.pos1, margin) : leftWindow(ins.pos1);
        };
        const Window w1 = window(s1), w2 = window(s2);
        // Filed twice with own and mate window swapped, so that a read on either side of the
        // insertion finds it.
        append(table[2][s1.side == 'R' ? 1 : 0], ins.contig1, w1, w2, &ins, largestSpan,
               "UpBound1>=LoBound1");
        append(table[2][s2.side == 'R' ? 1 : 0], ins.contig1, w2, w1, &ins, largestSpan,
               "UpBound2>=LoBound2");
      }
}

namespace {

constexpr double kNone = 2147483647.0;

int sideIndex(const PointMtStruct& r) { return r.side == 'L' ? 0 : 1; }

void count(Recording& rec, const PointMtStruct& r, const char* contig, std::uint32_t pos) {
  ++rec.used.bySide[sideIndex(r)][contig][pos];
}

// `resolved`: the pair's read-pair counts E4 and E5 enter the score, and its
// contigs are compared by name.
void writePair(const BNDIndex& pair, PairWriteContext& ctx, Recording& rec, bool record,
               bool resolved) {
  PointMtStruct& s1 = *pair.side1;
  PointMtStruct& s2 = *pair.side2;
  // Both records are taken before the line is written, so a later pair or insertion sharing one of
  // them fails the availability test in the calling loops.
  markUsed(s1, ctx.groups);
  markUsed(s2, ctx.groups);
  const char* name1 = ctx.contigs.at(pair.contig1)->name;
  const char* name2 = ctx.contigs.at(pair.contig2)->name;
  const bool sameContig =
      resolved ? std::string_view(name1) == std::string_view(name2) : pair.contig1 == pair.contig2;
  // The score reads these by position, so their order matters. Where two records supply a value,
  // the smaller one counts. Without read-pair evidence E5 enters as 0 and E4 as kNone; pairs
  // across contigs have kNone as their distance.
  const std::array<double, 9> x = {
      std::min(s1.meanMapq(), s2.meanMapq()),
      double(std::min(s1.anchorLen, s2.anchorLen)),
      double(std::min(pair.E2, pair.E3)),
      resolved ? double(pair.E5) : 0.0,
      resolved ? double(pair.E4) : kNone,
      kNone,
      sameContig ? double(std::labs(long(pair.pos2) - long(pair.pos1))) : kNone,
      double(std::min(s1.support, s2.support)),
      double(pair.E1)};
  const double score = ctx.score.pairScore(ctx.scoreSwitch, x).first;
  // The threshold decides only whether the positions are recorded; the pair goes to the writer
  // either way.
  if (record && reachesThreshold(score, rec.recordThreshold)) {
    count(rec, s1, name1, pair.pos1);
    count(rec, s2, name2, pair.pos2);
  }
  // These packed bases are the fallback that referenceBaseOr receives beside the reference handle,
  // which may be null.
  const char own1 = "ACGT"[packedBaseAt(s1.bases, s1.clipLen, s1.side)];
  const char own2 = "ACGT"[packedBaseAt(s2.bases, s2.clipLen, s2.side)];
  writeBndPair(ctx.out, ctx.writer, s1.side == 'L', s2.side == 'R', pair.seq1, pair.seq2, name1,
               score, ctx.threshold, name2, pair.pos1, pair.pos2,
               referenceBaseOr(ctx.reference, name1, pair.pos1, own1),
               referenceBaseOr(ctx.reference, name2, pair.pos2, own2), {s1.support, s1.depth},
               {s2.support, s2.depth});
  ++ctx.pairsWritten;
}

void writeIns(const BNDIndex& ins, const char* contig, PairWriteContext& ctx, Recording& rec,
              bool record, bool resolved, std::uint64_t& counter) {
  PointMtStruct& s1 = *ins.side1;
  PointMtStruct& s2 = *ins.side2;
  markUsed(s1, ctx.groups);
  markUsed(s2, ctx.groups);
  const auto none = std::uint64_t(kNone);
  // The counts go in as E5, E4, E3, E2. Unresolved insertions pass 0 for the first two and kNone
  // for the others.
  const double score = ctx.score.insertionScore(
      resolved ? ins.E5 : 0, resolved ? ins.E4 : 0, resolved ? ins.E3 : none,
      resolved ? ins.E2 : none, none, none, std::min(s1.meanMapq(), s2.meanMapq()),
      double(std::min(s1.anchorLen, s2.anchorLen)), double(std::min(s1.clipLen, s2.clipLen)),
      double(std::min(s1.support, s2.support)), double(std::labs(long(s1.pos) - long(s2.pos))));
  // Both records are counted at the insertion's single position, each in the table of its own
  // side.
  if (record && reachesThreshold(score, rec.recordThreshold)) {
    count(rec, s1, contig, ins.pos1);
    count(rec, s2, contig, ins.pos1);
  }
  // Without a reference: the packed base after the clip; the resolution
  // passes read an 'R' record's last packed base instead.
  const std::uint16_t at =
      resolved && s1.side != 'L' ? std::uint16_t(s1.length() - 1) : s1.clipLen;
  const char own = "ACGT"[packedBaseAt(s1.bases, at, s1.side)];
  writeInsertion(ctx.out, ctx.writer, contig, ins.pos1,
                 referenceBaseOr(ctx.reference, contig, ins.pos1, own), {s1.support, s1.depth},
                 score, ctx.threshold, {s2.support, s2.depth}, counter);
}

bool bothAvailable(const BNDIndex& b, const GroupList& groups) {
  return isAvailable(*b.side1, groups) && isAvailable(*b.side2, groups);
}

}  // namespace

void writeConnectedPairs(const BreakendPairMap& pairs, PairWriteContext& ctx, Recording& rec,
                         bool record) {
  for (const auto& [contig, byKey] : pairs)
    for (const auto& [key, list] : byKey)
      for (const auto& pair : list)
        if (bothAvailable(*pair, ctx.groups)) writePair(*pair, ctx, rec, record, false);
}

void writeConnectedInsertions(const InsertionMap& insertions, PairWriteContext& ctx,
                              Recording& rec, bool record, std::uint64_t& counter) {
  for (const auto& [contig, byPos] : insertions)
    for (const auto& [pos, list] : byPos)
      for (const BNDIndex& ins : list)
        if (bothAvailable(ins, ctx.groups))
          writeIns(ins, contig.c_str(), ctx, rec, record, false, counter);
}

void resolveBndPairs(const BreakendPairMap& pairs, PairWriteContext& ctx, Recording& rec,
                     long minGap, long maxGap, long gapMargin, bool firstPass) {
  for (const auto& [contig, byKey] : pairs)
    for (const auto& [key, list] : byKey)
      for (const auto& pair : list) {
        if (!bothAvailable(*pair, ctx.groups)) continue;
        // The second pass takes whatever the first left available, with no test of distance or
        // counts.
        if (!firstPass) {
          writePair(*pair, ctx, rec, false, true);
          continue;
        }
        const PointMtStruct& s1 = *pair->side1;
        const PointMtStruct& s2 = *pair->side2;
        const bool sameContig = std::string_view(ctx.contigs.at(pair->contig1)->name) ==
                                std::string_view(ctx.contigs.at(pair->contig2)->name);
        // On one contig with differing sides exactly one record is 'L', so l and o are well
        // defined whichever order the pair stores them in.
        if (sameContig && (s1.side == 'L') == (s2.side == 'R')) {
          const PointMtStruct& l = s1.side == 'L' ? s1 : s2;
          const PointMtStruct& o = s1.side == 'L' ? s2 : s1;
          // The unsigned difference is read back as signed: 1000 - 1200 becomes -200. With minGap
          // -500, maxGap 400 and gapMargin 50, values from -550 to 450 count as close.
          const std::int32_t d = std::int32_t(l.pos - o.pos);
          if ((d >= 0 && d <= maxGap + gapMargin) || (d < 0 && d >= minGap - gapMargin)) {
            writePair(*pair, ctx, rec, false, true);
            continue;
          }
        }
        // A pair with E4 = 0 is skipped without marking its records, which is what keeps it
        // available for the second pass, unless another call takes a record first.
        if (pair->E4 != 0) writePair(*pair, ctx, rec, true, true);
      }
}

void resolveInsPairs(const InsertionMap& insertions, PairWriteContext& ctx, Recording& rec,
                     std::uint32_t minReadPairSupport, bool firstPass, std::uint64_t& counter) {
  for (const auto& [contig, byPos] : insertions)
    for (const auto& [pos, list] : byPos)
      for (const BNDIndex& ins : list) {
        if (!bothAvailable(ins, ctx.groups)) continue;
        // E4 = 0 with E5 = 1 passes the first test, 1 and 1 does not. E2 and E3 must each reach
        // the minimum; a high count on one side cannot make up for the other.
        if (firstPass && !(ins.E4 + ins.E5 <= 1 && ins.E2 >= minReadPairSupport &&
                           ins.E3 >= minReadPairSupport))
          continue;
        writeIns(ins, ctx.contigs.at(ins.contig1)->name, ctx, rec, true, true, counter);
      }
}

}  // namespace sv
