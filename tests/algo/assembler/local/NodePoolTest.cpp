// NodePoolTest.cpp: the graph node pool keeps live blocks apart and aligned
// across size classes, chunk ends and reuse, and hands freed blocks out again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "algo/assembler/local/NodePool.h"

using GRAPH::NodePool;

namespace {

struct Block {
  std::byte* p;
  std::size_t bytes;
  std::size_t alignment;
  unsigned char fill;
};

bool intact(const Block& b) {
  for (std::size_t i = 0; i < b.bytes; ++i)
    if (std::to_integer<unsigned char>(b.p[i]) != b.fill) return false;
  return true;
}

}  // namespace

TEST(NodePoolTest, LiveBlocksStayApartAndAligned) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    std::size_t alignment;
  };
  const std::vector<Case> cases = {
      {"one class, past several chunks", {48}, 8},
      {"every class edge", {0, 1, 15, 16, 17, 31, 32, 33, 511, 512}, 8},
      {"past the largest class", {513, 4000, 70000}, 16},
      {"stricter than the grain", {8, 64, 200}, 64},
      {"mixed", {24, 40, 8, 96, 160, 1024, 16}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodePool pool;
    std::vector<Block> live;
    unsigned char fill = 1;
    // Many rounds: allocate, then free every third block, so that later
    // rounds take blocks from the free lists between fresh ones.
    for (int round = 0; round < 40; ++round) {
      for (int i = 0; i < 100; ++i) {
        const std::size_t bytes = c.sizes[(static_cast<std::size_t>(round) * 7 + i) % c.sizes.size()];
        auto* p = static_cast<std::byte*>(pool.allocate(bytes, c.alignment));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % c.alignment, 0u) << bytes;
        std::memset(p, fill, bytes);
        live.push_back(Block{p, bytes, c.alignment, fill});
        fill = static_cast<unsigned char>(fill % 250 + 1);
      }
      std::vector<Block> kept;
      for (std::size_t i = 0; i < live.size(); ++i) {
        if (i % 3 == 0) {
          ASSERT_TRUE(intact(live[i])) << live[i].bytes;
          pool.deallocate(live[i].p, live[i].bytes, live[i].alignment);
        } else {
          kept.push_back(live[i]);
        }
      }
      live.swap(kept);
    }
    for (const Block& b : live) {
      EXPECT_TRUE(intact(b)) << b.bytes;
      pool.deallocate(b.p, b.bytes, b.alignment);
    }
  }
}

TEST(NodePoolTest, FreedBlocksAreReused) {
  // A graph that keeps adding and removing vertices must not keep growing.
  NodePool pool;
  void* a = pool.allocate(40, 8);
  void* b = pool.allocate(40, 8);
  pool.deallocate(a, 40, 8);
  EXPECT_EQ(pool.allocate(33, 8), a);  // the same class of 48 bytes
  pool.deallocate(b, 40, 8);
  EXPECT_NE(pool.allocate(16, 8), b);  // another class
  EXPECT_EQ(pool.allocate(48, 8), b);
}
