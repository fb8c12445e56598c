// WindowTracker.h: per-position values an engine keeps for the stretch of
// contig it has traversed but not yet consumed: read depths with their
// smallest windowed mean (WindowTracker), and activity values (ValueTracker).
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

namespace activeregion {

// One per engine, used on its thread only. After reset, sets come for
// contiguous ascending windows, interleaved with queries and advances whose
// positions ascend too; sets and queries below the start are not made.
class WindowTracker {
 public:
  // Window width W; the store starts W/2 before `pos` (at 0 when that is negative).
  void reset(std::uint32_t pos, std::int32_t window);
  // Stores the counts of [from, to), discarding anything stored at or past `to`.
  void set(std::uint32_t from, std::uint32_t to, const std::int32_t* counts);
  // Drops what no window centred at `pos` or later needs.
  void advance(std::uint32_t pos);
  // The smallest mean, rounded up, of the W counts around every centre in
  // [from, to] that the store holds whole; 0 when none does or the store
  // holds W counts or fewer.
  std::int32_t minWindowMean(std::uint32_t from, std::uint32_t to) const;

  std::uint32_t start() const { return start_; }
  std::size_t size() const { return counts_.size(); }

 private:
  std::deque<std::int32_t> counts_;
  std::uint32_t start_ = 0;
  std::int32_t window_ = 0;
};

class ValueTracker {
 public:
  void reset(std::uint32_t pos);
  // Stores the negations of the values of [from, to), discarding anything
  // stored at or past `to`.
  void set(std::uint32_t from, std::uint32_t to, const double* values);
  void advance(std::uint32_t pos);
  // The stored (negated) values of [from, to), 0.0 where nothing is stored;
  // empty when from >= to.
  void get(std::uint32_t from, std::uint32_t to, std::vector<double>& out) const;

 private:
  std::deque<double> values_;
  std::uint32_t start_ = 0;
};

}  // namespace activeregion
