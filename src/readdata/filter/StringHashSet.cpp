// StringHashSet.cpp: name blocks and the pointer index over them.
#include "readdata/filter/StringHashSet.h"

#include <cstring>

StringHashSet::StringHashSet() = default;
StringHashSet::~StringHashSet() = default;

bool StringHashSet::contains(const char* name) const { return names_.count(name) != 0; }

bool StringHashSet::insert(const char* name) {
  std::size_t n = std::strlen(name) + 1;
  char* copy;
  if (n > static_cast<std::size_t>(blockSize_)) {
    // Too long for any block: a block of its own, leaving the current block's
    // free room for the names that follow.
    if (names_.count(name)) return true;
    blocks_.push_back(std::make_unique<char[]>(n));
    copy = blocks_.back().get();
  } else {
    if (!block_ || used_ + n > static_cast<std::size_t>(blockSize_)) {
      blocks_.push_back(std::make_unique<char[]>(static_cast<std::size_t>(blockSize_)));
      block_ = blocks_.back().get();
      used_ = 0;
    }
    copy = block_ + used_;
    // A duplicate's copy stays in the block, unreferenced; names are short and
    // lookups before copying would hash every name twice.
    used_ += static_cast<int32_t>(n);
  }
  std::memcpy(copy, name, n);
  names_.insert(copy);
  return true;
}
