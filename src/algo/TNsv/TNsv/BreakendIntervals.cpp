// BreakendIntervals.cpp: search windows of breakend pairs and insertions.
#include "algo/TNsv/TNsv/BreakendIntervals.h"

#include <algorithm>
#include <stdexcept>

namespace sv {

namespace {

// Files `own` under its contig and lower end, with the mate's window beside it. The bounds are
// unsigned, so the order check must come before the subtraction: an inverted window would
// otherwise wrap to a huge span and spoil `largestSpan`.
void append(IntervalSide& side, std::uint32_t contig, Window own, Window mate, BNDIndex* pair,
            std::uint32_t& largestSpan, const char* check) {
  if (own.lo > own.hi) throw std::logic_error(check);
  side[contig][own.lo].push_back({own.hi, mate.lo, mate.hi, pair});
  largestSpan = std::max(largestSpan, own.hi - own.lo);
}

}  // namespace

// Position 1000 gives 979 to 1499; up to 20 the lower end is set to 0, because p - 21 would wrap.
Window leftWindow(std::uint32_t p) { return {p <= 20 ? 0u : p - 21, p + 499}; }

Window pairRightWindow(std::uint32_t p, std::uint32_t margin) {
  // With margin 100, position 1000 gives 399 to 1019. `p` must be at least 1: at 0, p - 1 wraps,
  // the lower end lands above the upper one and append throws.
  const std::uint32_t reach = margin + 500;
  return {p - 1 < reach ? 0u : (p - 1) - reach, p + 19};
}

Window insertionRightWindow(std::uint32_t n, std::uint32_t margin) {
  const std::uint32_t reach = margin + 500;
  return {n < reach ? 0u : n - reach, n + 20};
}

IntervalTable pairIntervals(const BreakendPairMap& pairs, const GroupList& groups,
                            std::uint32_t margin, std::uint32_t& largestSpan) {
  IntervalTable table;
  // Starts the maximum afresh, so insertionIntervals, which only raises it, has to run after this
  // when both share the variable.
  largestSpan = 0;
  for (const auto& [contig, byKey] : pairs)
    for (const auto& [key, list] : byKey)
      for (const auto& pair : list) {
        const PointMtStruct& s1 = *pair->side1;
        const PointMtStruct& s2 = *pair->side2;
        if (!isAvailable(s1, groups) || !isAvailable(s2, groups)) continue;
        const Window w1 = s1.side == 'L' ? leftWindow(s1.pos) : pairRightWindow(s1.pos, margin);
        const Window w2 = s2.side == 'R' ? pairRightWindow(s2.pos, margin) : leftWindow(s2.pos);
        // L..R compares true with true and R..L false with false, giving group 0; L..L and R..R
        // compare unequal and give group 1.
        const int group = (s1.side == 'L') == (s2.side == 'R') ? 0 : 1;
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
        // Both records are placed around the insertion's single `pos1`, so only their sides make
        // the windows differ.
        auto window = [&](const PointMtStruct& r) {
          return r.side == 'R' ? insertionRightWindow(ins.pos1, margin) : leftWindow(ins.pos1);
        };
        const Window w1 = window(s1), w2 = window(s2);
        append(table[2][s1.side == 'R' ? 1 : 0], ins.contig1, w1, w2, &ins, largestSpan,
               "UpBound1>=LoBound1");
        // The same insertion again with the windows swapped, so that it can be found from either
        // record.
        append(table[2][s2.side == 'R' ? 1 : 0], ins.contig1, w2, w1, &ins, largestSpan,
               "UpBound2>=LoBound2");
      }
}

}  // namespace sv
