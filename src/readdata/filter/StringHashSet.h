// StringHashSet.h: an in-memory set of read names, packed into large character
// blocks and indexed by a hash set of pointers into them.
#pragma once
#include "readdata/reads/ReadNameHash.h"
#include "readdata/filter/StringSetBase.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_set>

// Names never move once stored, so the pointers in the index stay valid; blocks
// are released only with the set. A name too long for a block gets a block of
// its own. Threading as StringSetBase.
class StringHashSet : public StringSetBase {
 public:
  StringHashSet();
  ~StringHashSet() override;

  bool contains(const char* name) const override;
  uint64_t size() const override { return names_.size(); }
  bool insert(const char* name) override;  // always true
  bool load(const char* path) override { return loadLines(path); }

  static constexpr int32_t kBlockSize = 1048576;

 private:
  int32_t blockSize_ = kBlockSize;
  int32_t used_ = 0;                 // bytes used in the current block
  char* block_ = nullptr;            // the current block
  std::deque<std::unique_ptr<char[]>> blocks_;
  std::unordered_set<const char*, ReadNameHash, ReadNameEqual> names_;
};
