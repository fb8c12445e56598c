// ShardSize.cpp: smaller shards for small genomes and short interval lists,
// and traverse groups for interval lists.
#include "driver/ShardSize.h"

#include <algorithm>
#include <limits>

// Enough shards that stealing evens out eight threads (or more) on a genome
// whose shards cost unevenly.
static constexpr std::uint64_t kShardsWanted = 64;
// Below these a shard's own set-up (engines, cache refill, the reads that
// overlap its ends read twice, a part file) starts to weigh; a small input
// gets fewer, larger shards.
static constexpr std::uint64_t kMinShardBases = 20000;
static constexpr std::uint64_t kMinShardReads = 5000;
// Cut sizes are whole multiples of this, so shard ends fall on round positions.
static constexpr std::uint64_t kSizeStep = 1000;

std::uint32_t chooseShardSize(std::uint32_t defaultSize, std::uint64_t bases, std::int64_t reads) {
  if (reads < 0 || defaultSize == 0)
    return defaultSize;
  const std::uint64_t shards = std::min({kShardsWanted, bases / kMinShardBases,
                                         static_cast<std::uint64_t>(reads) / kMinShardReads});
  // The default cut already gives that many: a big genome keeps it.
  if (shards < 2 || bases / defaultSize >= shards)
    return defaultSize;
  const std::uint64_t size = (bases + shards - 1) / shards;
  const std::uint64_t rounded = (size + kSizeStep - 1) / kSizeStep * kSizeStep;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(rounded, defaultSize));
}

int chooseGroupRefLen(std::uint32_t shardSize, std::uint64_t span) {
  const std::uint64_t length = std::min<std::uint64_t>(span / kShardsWanted, shardSize);
  return static_cast<int>(std::clamp<std::uint64_t>(length, 1, std::numeric_limits<int>::max()));
}
