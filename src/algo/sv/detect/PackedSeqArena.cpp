// PackedSeqArena.cpp: block allocation of packed sequences.
#include "algo/sv/detect/PackedSeqArena.h"

#include <algorithm>
#include <cstring>

namespace sv {

// `used_` starts full so that the first request opens a block.
PackedSeqArena::PackedSeqArena(std::size_t blockWords)
    : blockWords_(blockWords), used_(blockWords) {}

BASE_BIN_TYPE* PackedSeqArena::allocate(std::size_t words) {
  if (blocks_.empty() || used_ + words >= blockWords_) {
    std::size_t size = std::max(words, blockWords_);
    blocks_.push_back(std::make_unique<BASE_BIN_TYPE[]>(size));
    used_ = 0;
  }
  BASE_BIN_TYPE* out = blocks_.back().get() + used_;
  used_ += words;
  std::memset(out, 0, words * sizeof(BASE_BIN_TYPE));
  return out;
}

}  // namespace sv
