// RegionSeekHints.h: where region reads of one BAM file may start, as its
// readers learn it, finer than the index's 16 kb windows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

// Each hint says: every record of contig `tid` that lies before virtual offset
// `offset` ends at or before `bound` (the end as region cursors compute it).
// A region starting after `bound` may then be read from `offset` on. Readers
// on several threads add and query hints at once.
//
// Readers add about one hint per 64 kB block they read, so only the latest
// `capacity` hints are kept: the older ones lie behind where the readers are
// now, and a region without a hint is found through the index as usual.
class RegionSeekHints {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;

  explicit RegionSeekHints(std::size_t capacity = kDefaultCapacity);

  void add(int tid, std::int64_t bound, std::uint64_t offset);
  // The furthest offset of a hint whose bound lies before `start`; 0 for none.
  std::uint64_t startFor(int tid, std::int64_t start) const;
  // The hints kept now (at most the capacity).
  std::size_t size() const;

 private:
  struct Added {
    int tid;
    std::int64_t bound;
    std::uint64_t offset;
  };
  mutable std::mutex mutex_;
  // Per contig, bound -> offset, both increasing: a hint that another one
  // makes useless (no larger bound, no smaller offset) is dropped.
  std::vector<std::map<std::int64_t, std::uint64_t>> hints_;
  std::size_t size_ = 0;
  // The latest hints added, oldest overwritten first; a kept hint is always
  // among them, so the maps never hold more than the ring.
  std::vector<Added> ring_;
  std::size_t next_ = 0;
};
