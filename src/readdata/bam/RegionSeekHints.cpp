// RegionSeekHints.cpp: the hints per contig, kept free of dominated ones and
// bounded by a ring of the latest added.
#include "readdata/bam/RegionSeekHints.h"

#include <algorithm>
#include <iterator>

RegionSeekHints::RegionSeekHints(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1), Added{-1, 0, 0}) {}

void RegionSeekHints::add(int tid, std::int64_t bound, std::uint64_t offset) {
  if (tid < 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (hints_.size() <= static_cast<std::size_t>(tid)) hints_.resize(static_cast<std::size_t>(tid) + 1);
  auto& m = hints_[static_cast<std::size_t>(tid)];
  auto after = m.upper_bound(bound);
  if (after != m.begin() && std::prev(after)->second >= offset) return;
  // The slot's old hint goes unless it was dropped or replaced since (a
  // replacement sits in a later slot).
  Added& slot = ring_[next_];
  if (slot.tid >= 0) {
    auto& old = hints_[static_cast<std::size_t>(slot.tid)];
    auto it = old.find(slot.bound);
    if (it != old.end() && it->second == slot.offset) {
      const bool wasAfter = &old == &m && it == after;
      auto next = old.erase(it);
      if (wasAfter) after = next;
      --size_;
    }
  }
  slot = Added{tid, bound, offset};
  next_ = (next_ + 1) % ring_.size();
  // Readers mostly add at the end of what is known: insert at the place found.
  auto at = after;
  if (after != m.begin() && std::prev(after)->first == bound) {
    at = std::prev(after);
    at->second = offset;
  } else {
    at = m.emplace_hint(after, bound, offset);
    ++size_;
  }
  for (auto it = std::next(at); it != m.end() && it->second <= offset; --size_) it = m.erase(it);
}

std::uint64_t RegionSeekHints::startFor(int tid, std::int64_t start) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (tid < 0 || static_cast<std::size_t>(tid) >= hints_.size()) return 0;
  const auto& m = hints_[static_cast<std::size_t>(tid)];
  auto it = m.lower_bound(start);
  return it == m.begin() ? 0 : std::prev(it)->second;
}

std::size_t RegionSeekHints::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return size_;
}
