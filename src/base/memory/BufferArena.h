// BufferArena.h: small buffers of one thread, carved from large blocks.
#pragma once
#include <cstddef>
#include <vector>

// Hands out buffers of up to kMaxBuffer bytes from 2 MiB blocks that the
// kernel is asked to back with huge pages, and takes them back for reuse by
// size. A thread that holds tens of thousands of short-lived buffers at once
// otherwise touches a fresh page for every few of them, and on a virtual
// machine each first touch costs tens of microseconds. Blocks go back to the
// system only with the arena. Not thread-safe: one arena per thread.
class BufferArena {
 public:
  static constexpr std::size_t kMaxBuffer = 8192;

  BufferArena() = default;
  ~BufferArena();
  BufferArena(const BufferArena&) = delete;
  BufferArena& operator=(const BufferArena&) = delete;

  // The capacity of a buffer asked for with `size` bytes: sizes go by steps
  // of 64, so that a buffer given back serves any size of its step.
  static std::size_t capacityFor(std::size_t size) { return size == 0 ? kStep : (size + kStep - 1) / kStep * kStep; }
  // A buffer of capacityFor(size) bytes, 64-byte aligned; size at most
  // kMaxBuffer. Throws std::bad_alloc when the system has no memory left.
  void* allocate(std::size_t size);
  // Gives back a buffer of this arena; `size` as given to allocate or its
  // capacity.
  void release(void* buffer, std::size_t size);
  // Bytes of blocks taken from the system.
  std::size_t reserved() const { return blocks_.size() * kBlockSize; }

 private:
  static constexpr std::size_t kStep = 64;
  static constexpr std::size_t kBlockSize = std::size_t{2} << 20;
  struct FreeBuffer {
    FreeBuffer* next;
  };

  FreeBuffer* free_[kMaxBuffer / kStep] = {};  // by capacity / 64 - 1
  std::vector<void*> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
};
