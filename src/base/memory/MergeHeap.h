// MergeHeap.h: the heap of a k-way merge, whose front cursor moves on in place
// and sinks to its new rank: one pass down the heap per record merged, rather
// than a pop and a push.
#pragma once
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

// Entries are the merge's cursors with what orders them (their current key);
// `After` is a default-constructible comparator, After()(a, b) true when a
// comes after b, as std::make_heap takes it: the front is the entry that
// comes first. The heap knows no record: the caller takes the front's, moves
// its cursor on and either refreshes the front's key and calls siftFront(),
// or calls popFront() once the cursor is used up. Under a strict weak order
// the front is always a first entry; ties among equal entries go as the
// sift meets them, so a merge that must be stable breaks ties in `After`
// (by input index, say).
template <typename Entry, typename After>
class MergeHeap {
 public:
  // Entries go in with add(), then build() orders them once.
  void add(Entry entry) { heap_.push_back(std::move(entry)); }
  void build() { std::make_heap(heap_.begin(), heap_.end(), after_); }

  bool empty() const { return heap_.empty(); }
  std::size_t size() const { return heap_.size(); }
  // The entry that comes first; the heap must not be empty.
  Entry& front() { return heap_.front(); }

  // Call after the front entry changed in place: it sinks to its rank.
  void siftFront() {
    const std::size_t n = heap_.size();
    Entry moving = std::move(heap_.front());
    std::size_t i = 0;
    for (;;) {
      std::size_t child = 2 * i + 1;
      if (child >= n) break;
      if (child + 1 < n && after_(heap_[child], heap_[child + 1])) ++child;
      if (!after_(moving, heap_[child])) break;
      heap_[i] = std::move(heap_[child]);
      i = child;
    }
    heap_[i] = std::move(moving);
  }

  // Drops the front entry (its cursor is used up); the heap must not be empty.
  void popFront() {
    if (heap_.size() > 1) heap_.front() = std::move(heap_.back());
    heap_.pop_back();
    if (!heap_.empty()) siftFront();
  }

 private:
  std::vector<Entry> heap_;
  After after_;
};
