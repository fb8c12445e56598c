// NameStore.h: copies of names, NUL-ended, kept in large blocks.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

// One allocation per 64 KiB of names rather than one per name: a draft
// assembly has millions of contigs. Copies live as long as the store; a move
// keeps them where they are.
class NameStore {
 public:
  NameStore() = default;
  NameStore(NameStore&& other) noexcept
      : blocks_(std::move(other.blocks_)), free_(std::exchange(other.free_, nullptr)), room_(std::exchange(other.room_, 0)) {}
  NameStore& operator=(NameStore&& other) noexcept {
    blocks_ = std::move(other.blocks_);
    free_ = std::exchange(other.free_, nullptr);
    room_ = std::exchange(other.room_, 0);
    return *this;
  }

  const char* keep(std::string_view name) {
    const std::size_t size = name.size() + 1;
    if (size > room_) {
      room_ = std::max<std::size_t>(size, 1 << 16);
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(room_));
      free_ = blocks_.back().get();
    }
    char* kept = free_;
    std::memcpy(kept, name.data(), name.size());
    kept[name.size()] = '\0';
    free_ += size;
    room_ -= size;
    return kept;
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // the free end of the last block
  std::size_t room_ = 0;  // its size
};
