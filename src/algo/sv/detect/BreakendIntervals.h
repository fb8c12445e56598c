// BreakendIntervals.h: the search windows of connected breakends, the ranges
// in which discordant read pairs must fall to support a breakend pair or an
// insertion, gathered into the interval table that read-pair clustering reads.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "algo/sv/detect/BndPairRecords.h"

namespace sv {

// One window of a pair; its lower end is the key it is stored under.
struct RPRangeStruct {
  std::uint32_t UpBound = 0;
  std::uint32_t MateLoBound = 0;
  std::uint32_t MateUpBound = 0;
  BNDIndex* pBND = nullptr;  // not owned
};

struct Window {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
};

// Windows reach about 500 bases into the aligned side of a breakpoint and
// about 20 past it; unsigned, floored at 0.
Window leftWindow(std::uint32_t pos);
Window pairRightWindow(std::uint32_t pos, std::uint32_t margin);
Window insertionRightWindow(std::uint32_t pos, std::uint32_t margin);

// Side -> contig index -> lower end -> windows, in insertion order.
using IntervalSide = std::map<std::uint32_t, std::map<std::uint32_t, std::vector<RPRangeStruct>>>;
// Groups: 0 for L..R and R..L pairs, 1 for L..L and R..R pairs, 2 for
// insertions; each with sides 0 ('L' owner) and 1 (others).
using IntervalTable = std::array<std::array<IntervalSide, 2>, 3>;

// One interval per still available pair, under its first record; `largestSpan`
// is set to the widest window. Marks nothing used.
IntervalTable pairIntervals(const BreakendPairMap& pairs, const GroupList& groups,
                            std::uint32_t margin, std::uint32_t& largestSpan);
// Two intervals per still available insertion, one under each record, into
// group 2; `largestSpan` only grows. The insertions must outlive the table.
void insertionIntervals(InsertionMap& insertions, const GroupList& groups, std::uint32_t margin,
                        IntervalTable& table, std::uint32_t& largestSpan);

// Where the connected-breakend writers record the positions of calls whose
// score reaches `recordThreshold`.
struct Recording {
  UsedPositionTable& used;
  double recordThreshold = 0;
};

// Write mode: every still available pair written at once, without read-pair
// evidence; positions recorded when `record` is set.
void writeConnectedPairs(const BreakendPairMap& pairs, PairWriteContext& ctx, Recording& rec,
                         bool record);
// Write mode for insertions; the contig name is the map key.
void writeConnectedInsertions(const InsertionMap& insertions, PairWriteContext& ctx,
                              Recording& rec, bool record, std::uint64_t& counter);

// After read-pair clustering. First pass: close same-contig L..R and R..L
// pairs are written unrecorded, other pairs with E4 = 0 wait for the second
// pass and the rest are written recorded. Second pass: all written unrecorded.
void resolveBndPairs(const BreakendPairMap& pairs, PairWriteContext& ctx, Recording& rec,
                     long minGap, long maxGap, long gapMargin, bool firstPass);
// First pass: insertions with E4 + E5 <= 1 and both read-pair counts at least
// `minReadPairSupport` are written, the others wait; second pass: all.
void resolveInsPairs(const InsertionMap& insertions, PairWriteContext& ctx, Recording& rec,
                     std::uint32_t minReadPairSupport, bool firstPass, std::uint64_t& counter);

}  // namespace sv
