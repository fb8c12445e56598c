// ReadNameHash.h: hashing and equality of NUL-terminated read names, for the
// hash tables keyed by name (mate lookups, name sets).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_map>

// h = h * 131 + c over the characters taken as signed bytes, in 64-bit arithmetic.
struct ReadNameHash {
  std::size_t operator()(const char* s) const {
    uint64_t h = 0;
    for (; *s; ++s) h = h * 131 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*s)));
    return static_cast<std::size_t>(h);
  }
};

struct ReadNameEqual {
  bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }
};

// Keys point at names owned elsewhere (the reads); they must outlive the table.
template <class Value>
using ReadNameTable = std::unordered_map<const char*, Value, ReadNameHash, ReadNameEqual>;
