// ResampleReads.cpp: per-bin caps by water-filling and the seeded shuffle.
#include "algo/assembler/local/ResampleReads.h"

#include <algorithm>

#include "readdata/reads/ReadClip.h"

namespace {

// The minimal-standard generator x <- 16807 x mod 2147483647, and a draw in
// [0, n) by rejection over its outputs 1 .. 2147483646.
class MinStd {
 public:
  uint64_t next() { return x_ = x_ * 16807 % 2147483647; }
  uint64_t below(uint64_t n) {
    const uint64_t scale = 2147483645 / n;
    uint64_t r;
    do r = next() - 1;
    while (r >= n * scale);
    return r / scale;
  }

 private:
  uint64_t x_ = 1;
};

}  // namespace

void resampleReads(const std::vector<ReadClip>& clips, std::vector<ReadClip>& out, int32_t span, int32_t targetDepth) {
  out.clear();
  if (clips.empty()) return;
  // Binned by where their bases start: a skip at an edge of the reading is none of them.
  Locus start = clips.front().read->alignedStart();
  int64_t maxLen = 0;
  for (const ReadClip& c : clips)
    start = std::min(start, c.read->alignedStart()), maxLen = std::max<int64_t>(maxLen, c.read->len);
  if (maxLen <= 0) return;
  const int64_t bins = int64_t{span} + maxLen;
  const int64_t target = int64_t{targetDepth} * bins / maxLen;
  if (target >= static_cast<int64_t>(clips.size())) {
    out = clips;
    return;
  }
  std::vector<std::vector<const ReadClip*>> bin(static_cast<std::size_t>(std::max<int64_t>(bins, 1)));
  for (const ReadClip& c : clips) {
    const int64_t b = std::min(std::max<int64_t>(int64_t{c.read->alignedStart()} - start, 0), bins - 1);
    bin[static_cast<std::size_t>(b)].push_back(&c);
  }
  std::vector<int64_t> counts;
  counts.reserve(bin.size());
  for (const auto& b : bin) counts.push_back(static_cast<int64_t>(b.size()));
  std::sort(counts.begin(), counts.end());
  const auto n = static_cast<int64_t>(counts.size());
  int64_t cap = target / n;
  if (counts[0] < cap && n > 1) {
    int64_t remaining = target - counts[0], left = n - 1;
    for (int64_t i = 1; left > 0; ++i) {
      cap = remaining / left;
      if (i >= n || counts[i] >= cap) break;
      remaining -= counts[i];
      --left;
    }
  }
  // A target below one clip per bin rounds every share to 0, which would drop
  // every clip: each start keeps at least one.
  cap = std::max<int64_t>(cap, 1);
  for (auto& b : bin) {
    if (static_cast<int64_t>(b.size()) > cap) {
      MinStd rng;
      for (std::size_t i = 1; i < b.size(); ++i) std::swap(b[i], b[rng.below(i + 1)]);
      b.resize(static_cast<std::size_t>(std::max<int64_t>(cap, 0)));
    }
    for (const ReadClip* c : b) out.push_back(*c);
  }
}
