// WorkItems.h: the ordered pieces of the genome a traversal covers (whole
// contigs or the user's intervals, cut to what a --shard run owns), and the
// pseudo-contig of the unmapped reads.
#pragma once
#include <cstdint>
#include <vector>

#include "algo/Shard.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/Interval.h"
#include "readdata/ref/RegionMap.h"

// The contig under which the reads without coordinates are visited; its
// record is {kNoCoorContig, 0, 0}.
inline constexpr char kNoCoorContig[] = "NO_COOR";
bool isNoCoor(const char* contig);

// Movable (the items point into `regions`, whose elements do not move with
// the vector), not copyable.
struct WorkItems {
  WorkItems() = default;
  WorkItems(WorkItems&&) = default;
  WorkItems& operator=(WorkItems&&) = default;
  WorkItems(const WorkItems&) = delete;
  WorkItems& operator=(const WorkItems&) = delete;

  // Regions in contig-list order, each clamped to its contig; their names
  // point at the contig list's names. A region lying wholly past its contig's
  // end has start >= end.
  std::vector<Interval> regions;
  // In region order. workItem is the source region's position; a sharded run
  // may cut several items out of one region. number is 0.
  std::vector<Shard> items;
  // Sum of end - start over the items with start < end.
  std::uint64_t baseTotal = 0;

  // Without intervals, one region per contig. With them, the intervals of each
  // contig in contig order; the entries used are removed from
  // `intervalRanges` and each one left is reported on stderr as "Unknown
  // contig %s, ignored". A non-empty `shardRanges` (a --shard run) is merged in
  // place and only its intersection with the regions becomes work items.
  // `contigs` must outlive the result.
  static WorkItems build(const std::vector<Contig>& contigs, RegionMap& intervalRanges,
                         RegionMap& shardRanges);
};
