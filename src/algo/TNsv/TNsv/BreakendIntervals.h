// BreakendIntervals.h: the search windows of connected breakends, the ranges
// in which discordant read pairs must fall to support a breakend pair or an
// insertion, gathered into the interval table that read-pair clustering reads.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "algo/TNsv/TNsv/BndPairRecords.h"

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

}  // namespace sv
