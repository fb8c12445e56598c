// BufferArenaTest.cpp: capacities by size step, reuse of given-back buffers,
// and buffers that never overlap across blocks.
#include "base/memory/BufferArena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <set>
#include <vector>

TEST(BufferArenaTest, CapacitiesGoBySteps) {
  struct Case { std::size_t size, capacity; };
  for (const Case& c : std::vector<Case>{{0, 64}, {1, 64}, {64, 64}, {65, 128}, {500, 512}, {8192, 8192}})
    EXPECT_EQ(BufferArena::capacityFor(c.size), c.capacity) << c.size;
  BufferArena arena;
  EXPECT_THROW(arena.allocate(8193), std::bad_alloc);
}

TEST(BufferArenaTest, GivenBackBuffersServeTheirStepOnly) {
  BufferArena arena;
  void* a = arena.allocate(100);  // step 128
  void* b = arena.allocate(300);  // step 320
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 64, 0u);
  arena.release(a, 128);
  void* other = arena.allocate(200);  // another step: a fresh buffer
  EXPECT_NE(other, a);
  EXPECT_EQ(arena.allocate(65), a);  // the same step: the given-back one
  arena.release(b, 300);
  EXPECT_EQ(arena.allocate(310), b);
  arena.release(nullptr, 64);  // nothing to give back
}

TEST(BufferArenaTest, BuffersOfManyBlocksNeverOverlap) {
  BufferArena arena;
  struct Piece { unsigned char* p; std::size_t n; unsigned char fill; };
  std::vector<Piece> pieces;
  std::set<unsigned char*> starts;
  for (int i = 0; i < 3000; ++i) {
    std::size_t n = 1 + static_cast<std::size_t>(i * 997) % BufferArena::kMaxBuffer;
    auto* p = static_cast<unsigned char*>(arena.allocate(n));
    std::memset(p, i & 0xff, BufferArena::capacityFor(n));
    pieces.push_back({p, BufferArena::capacityFor(n), static_cast<unsigned char>(i & 0xff)});
    EXPECT_TRUE(starts.insert(p).second);
  }
  EXPECT_GT(arena.reserved(), std::size_t{2} << 20);  // more than one block
  for (const Piece& piece : pieces)
    for (std::size_t j = 0; j < piece.n; ++j)
      ASSERT_EQ(piece.p[j], piece.fill);
}
