// NodePool.h: the memory of one assembly graph's nodes and edge arrays: small
// blocks by size class, carved from chunks and kept on a free list per class
// when given back, all released with the pool.
#pragma once
#include <cstddef>
#include <memory_resource>
#include <vector>

namespace GRAPH {

// A graph makes and drops a great many blocks of a few small sizes; the
// general heap, and the standard pool with its search for a block's chunk on
// each release, cost more than the graph work itself. Blocks up to
// kLargestBlock bytes with an alignment up to kGrain come from here, larger
// or stricter ones from the global heap. One pool is used by one thread; it
// must outlive every container that allocates from it.
class NodePool final : public std::pmr::memory_resource {
 public:
  static constexpr std::size_t kGrain = 16;
  static constexpr std::size_t kLargestBlock = 512;

  NodePool() = default;
  ~NodePool() override;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  static constexpr std::size_t kClasses = kLargestBlock / kGrain;

  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
  void addChunk(std::size_t atLeast);

  FreeBlock* free_[kClasses] = {};
  std::vector<std::byte*> chunks_;
  std::byte* cursor_ = nullptr;
  std::size_t left_ = 0;
  std::size_t nextChunk_ = 4096;  // doubles up to 256 KiB: small graphs stay small
};

}  // namespace GRAPH
