// BufferArena.cpp: blocks from anonymous mappings, buffers by size step.
#include "base/memory/BufferArena.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "base/system/HeapTuning.h"

namespace {

// A block aligned to its size, so that the kernel can map it with one huge
// page; the slack of a larger mapping is given back.
void* mapBlock(std::size_t size) {
  const std::size_t span = 2 * size;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + size - 1) / size * size;
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t tail = aligned + size, end = start + span;
  if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
  adviseHugePages(reinterpret_cast<void*>(aligned), size);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

BufferArena::~BufferArena() {
  for (void* block : blocks_) munmap(block, kBlockSize);
}

void* BufferArena::allocate(std::size_t size) {
  const std::size_t capacity = capacityFor(size);
  if (capacity > kMaxBuffer) throw std::bad_alloc();
  FreeBuffer*& head = free_[capacity / kStep - 1];
  if (head) {
    FreeBuffer* buffer = head;
    head = buffer->next;
    return buffer;
  }
  if (static_cast<std::size_t>(end_ - next_) < capacity) {
    blocks_.reserve(blocks_.size() + 1);
    next_ = static_cast<char*>(mapBlock(kBlockSize));
    end_ = next_ + kBlockSize;
    blocks_.push_back(next_);
  }
  void* buffer = next_;
  next_ += capacity;
  return buffer;
}

void BufferArena::release(void* buffer, std::size_t size) {
  if (!buffer) return;
  auto* node = static_cast<FreeBuffer*>(buffer);
  FreeBuffer*& head = free_[capacityFor(size) / kStep - 1];
  node->next = head;
  head = node;
}
