// MateReadClassifier.h: which abnormal pair a read of the third stage belongs
// to (from the window's mate-evidence events), and the two range helpers used
// with each classified read: interval counting and the seed-bucket lookup.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "algo/sv/detect/BreakendIntervals.h"
#include "algo/sv/detect/SeedIndex.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VCFCache.h"

namespace sv {

// What a filtered read name maps to; only the presence of the name is read.
using FILTEDREADFLAG = std::uint8_t;
using ReadNameFilter = std::map<std::string, FILTEDREADFLAG, std::less<>>;

// The mate-evidence events of one window, by read name (the ID column).
using MateEvents = std::map<std::string, std::vector<const VCFCache::Event*>, std::less<>>;

struct ClassifiedRead {
  int group = 0;  // 0: opposite orientations, 1: same orientation, 2: mate unmapped
  bool tumor = false;
  bool forward = false;
  std::uint32_t pos = 0;
  std::uint32_t end = 0;
  std::int64_t matePos = -1;
  std::int64_t mateEnd = 2147483647;
  std::string mateContig;  // empty for group 2
};

// The read's name when it belongs to an abnormal pair that this read is to
// count (each pair once, from the read on the smaller contig name or, on one
// contig, the smaller position); null when rejected, as is a read of a mapped
// mate placed past its contig's end (Read::malFormed). `out` is partly filled
// either way. Events must stay valid for the call.
const char* classifyRead(const Read& read, std::uint32_t ws, std::uint32_t we,
                         std::string_view contig, const ReadNameFilter& filter,
                         const MateEvents& events, int tumorIndex, std::uint8_t minMapq,
                         ClassifiedRead& out);

// The interval-table entries of one (group, side) that a window can reach:
// [first, last) of the contig's map, valid only when `active`.
struct IntervalWindow {
  bool active = false;
  std::map<std::uint32_t, std::vector<RPRangeStruct>>::const_iterator first, last;
};

// Adds one read at position p (mate at q on contig number mateContig) to the
// counts of the pairs or insertions whose intervals hold it. The additions are
// atomic, so concurrent tasks sum exactly.
void countIntervals(const IntervalWindow& window, std::uint32_t mateContig, std::uint32_t p,
                    int group, bool tumor, int side, std::int64_t q);

// Buckets of `map` with upper bound in [max(p + 1, lower), min(upper, p + reach + 1)):
// [first, last) when true; false when none lies there.
bool seedBucketRange(const SeedBucketMap& map, SeedBucketMap::const_iterator& first,
                     SeedBucketMap::const_iterator& last, std::int64_t p, std::int64_t lower,
                     std::int64_t upper, std::int64_t reach);

}  // namespace sv
