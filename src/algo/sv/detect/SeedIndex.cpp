// SeedIndex.cpp: seeds of the indexed breakpoints and their buckets.
#include "algo/sv/detect/SeedIndex.h"

#include <algorithm>
#include <cassert>

namespace sv {

// A factor of 9 with minLength 20 gives 18, cut to 16.
int seedLengthFor(unsigned factor, unsigned minLength) {
  unsigned len = std::min(2 * factor, minLength);
  len -= len % 4;
  return int(std::min(len, 32u));
}

std::uint64_t seedAt(const PointMtStruct& p, long start, int count) {
  if (count <= 0 || start < 0) return 0;
  const long words = long(packedWords(p.length()));
  std::uint64_t out = 0;
  // Two words at most hold a seed of 32 bases or fewer.
  const long w = start / 32;
  const int slot = int(start % 32);
  if (w < words) out = p.bases[w] >> (2 * slot);
  // Needs a nonzero slot, as a shift by 64 bits is undefined. Starting at base 40, word 1 gives
  // its upper 24 bases and word 2 fills in from bit 48.
  if (slot && w + 1 < words) out |= p.bases[w + 1] << (64 - 2 * slot);
  const std::uint64_t mask = count >= 32 ? ~0ull : (1ull << (2 * count)) - 1;
  out &= mask;
  // Clear what lies past the last base, so that filler never enters a seed.
  const long past = long(p.length()) - start;
  if (past < count) out &= past <= 0 ? 0 : (1ull << (2 * past)) - 1;
  return out;
}

void buildSeedIndex(EvidenceMap& evidence, const std::map<std::string, std::int32_t>& contigNumbers,
                    unsigned minSupport, int seedLength, SeedIndex& index,
                    std::vector<PointMtStruct*>& seedEvidence) {
  for (auto& side : index.sides) side.assign(contigNumbers.size(), {});
  seedEvidence.clear();
  for (auto& [name, records] : evidence) {
    auto it = contigNumbers.find(name);
    if (it == contigNumbers.end()) continue;
    const std::size_t c = std::size_t(it->second);
    std::uint32_t last[2] = {0, 0};
    for (PointMtStruct& p : records) {
      if (p.support < minSupport) continue;
      if (long(p.length()) < seedLength) continue;
      // Centres the seed on the breakpoint, which is packed base clipLen on either side. A clip of
      // 30 and a seed of 16 start at 22, with 8 bases from each part; an offset of 0 or less falls
      // back to the start seed.
      p.seedOffset = std::int16_t(int(p.clipLen) - seedLength / 2);
      p.startSeed = seedAt(p, 0, seedLength);
      p.midSeed = p.seedOffset > 0 ? seedAt(p, p.seedOffset, seedLength) : p.startSeed;
      p.endSeed = seedAt(p, long(p.length()) - seedLength, seedLength);
      const int d = seedSide(p);
      const std::uint32_t u = upperBound(p);
      assert(u >= last[d] && "Upbound>=LastUp[Dir]");
      SeedBucketMap& map = index.sides[d][c];
      // `last` restarts at 0 for each contig, and the test for an empty map opens its first
      // bucket. The bucket's `first` is the list size before the push below, thus this record's
      // own index.
      if (u > last[d] || map.empty()) {
        map[u] = SeedBucket{std::uint32_t(seedEvidence.size()), 1};
        last[d] = u;
      } else {
        ++map[u].count;
      }
      seedEvidence.push_back(&p);
    }
  }
}

}  // namespace sv
