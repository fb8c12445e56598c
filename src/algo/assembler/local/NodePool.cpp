// NodePool.cpp: size classes, chunk carving and the free lists.
#include "algo/assembler/local/NodePool.h"

#include <algorithm>
#include <new>

namespace GRAPH {

namespace {

// Serves small blocks from the free list of their size class, then from the unused end of the
// newest chunk, and sends larger or stricter requests to the global heap. A release must repeat
// the size and alignment of its allocation, since they alone choose the route back.
constexpr std::size_t kLargestChunk = 256 * 1024;

}  // namespace

NodePool::~NodePool() {
  for (std::byte* c : chunks_) ::operator delete(c, std::align_val_t(kGrain));
}

void NodePool::addChunk(std::size_t atLeast) {
  const std::size_t size = std::max(nextChunk_, atLeast);
  // Room is made first, so push_back cannot throw and lose the new chunk.
  chunks_.reserve(chunks_.size() + 1);
  cursor_ = static_cast<std::byte*>(::operator new(size, std::align_val_t(kGrain)));
  chunks_.push_back(cursor_);
  left_ = size;
  if (nextChunk_ < kLargestChunk) nextChunk_ *= 2;
}

void* NodePool::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (bytes > kLargestBlock || alignment > kGrain)
    return ::operator new(bytes, std::align_val_t(std::max(alignment, alignof(std::max_align_t))));
  // Class c holds blocks of (c + 1) * 16 bytes: 16 bytes give class 0, 17 give 1, 512 give 31.
  const std::size_t c = bytes == 0 ? 0 : (bytes - 1) / kGrain;
  if (FreeBlock* f = free_[c]) {
    free_[c] = f->next;
    return f;
  }
  const std::size_t size = (c + 1) * kGrain;
  if (left_ < size) addChunk(size);
  void* p = cursor_;
  cursor_ += size;
  left_ -= size;
  return p;
}

void NodePool::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
  if (bytes > kLargestBlock || alignment > kGrain) {
    ::operator delete(p, bytes, std::align_val_t(std::max(alignment, alignof(std::max_align_t))));
    return;
  }
  const std::size_t c = bytes == 0 ? 0 : (bytes - 1) / kGrain;
  free_[c] = ::new (p) FreeBlock{free_[c]};
}

}  // namespace GRAPH
