// PackedSeqArena.h: the blocks of 64-bit words that hold every breakpoint
// record's packed bases for one SV detection run, with no per-record
// allocation, since a whole genome's evidence stays in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sv {

// Two bits per base (A 0, C 1, G 2, T 3), 32 bases per word, the first base in
// the lowest bits; bits past a sequence's last base are 0.
using BASE_BIN_TYPE = std::uint64_t;

// Words a sequence of n bases takes.
inline std::size_t packedWords(std::size_t n) { return ((n + 3) / 4 + 7) / 8; }

// Owns its blocks; they are released together when the arena goes. Not
// thread-safe: the driver's thread allocates, tasks only read.
class PackedSeqArena {
 public:
  static constexpr std::size_t kBlockWords = 131072;  // 1 MiB

  explicit PackedSeqArena(std::size_t blockWords = kBlockWords);
  PackedSeqArena(const PackedSeqArena&) = delete;
  PackedSeqArena& operator=(const PackedSeqArena&) = delete;

  // `words` zeroed words, valid as long as the arena. A request that does not
  // fit strictly inside the current block opens a new block of at least
  // `words` words.
  BASE_BIN_TYPE* allocate(std::size_t words);
  std::size_t blockCount() const { return blocks_.size(); }

 private:
  std::vector<std::unique_ptr<BASE_BIN_TYPE[]>> blocks_;
  std::size_t blockWords_;
  std::size_t used_;  // words used of the last block
};

}  // namespace sv
