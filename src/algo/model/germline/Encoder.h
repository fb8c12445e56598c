// Encoder.h: a fixed list of categories and the code of each, its position
// in the list.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

namespace model {

// Codes are positions of first occurrence: a repeated category keeps its
// first code, so the code map holds the distinct categories only. Read-only
// after construction; threads share one freely.
template <class T>
class Encoder {
 public:
  explicit Encoder(std::vector<T> categories) : categories_(std::move(categories)) {
    for (std::size_t i = 0; i < categories_.size(); ++i)
      codes_.emplace(categories_[i], static_cast<std::int32_t>(i));
  }

  // The value's code; a value outside the list gets one past the last code
  // (the number of distinct categories). Strings compare byte by byte.
  std::int32_t lookup(const T& value) const {
    auto it = codes_.find(value);
    return it == codes_.end() ? static_cast<std::int32_t>(codes_.size()) : it->second;
  }

  const std::vector<T>& categories() const { return categories_; }

 private:
  std::vector<T> categories_;
  std::map<T, std::int32_t> codes_;
};

}  // namespace model
