// VcfLineRecord.h: one VCF text line held for merging or sorting, the
// order that every merge and sort of VCF lines follows, and the blocks that
// hold the lines' text while they are sorted.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// 24 bytes; the text is not owned: it belongs to the block, buffer or line
// that holds it, NUL-terminated, newline included.
struct VcfLineRecord {
  std::int32_t contig;    // index of CHROM in the caller's contig list
  std::int32_t position;  // POS as written (1-based)
  std::int32_t length;    // bytes of the line with its newline
  std::int32_t span;      // reference bases its index entry covers
  char* text;
};

// Contig index, then position, then the whole text as unsigned bytes (a
// text that ends first is the smaller). Equal records are identical lines.
inline bool vcfLineLess(const VcfLineRecord& a, const VcfLineRecord& b) {
  if (a.contig != b.contig) return a.contig < b.contig;
  if (a.position != b.position) return a.position < b.position;
  return std::strcmp(a.text, b.text) < 0;
}

// Copies of lines packed back to back into blocks of `blockSize` bytes; a
// longer line gets a block of its own size. A copy stays put until clear().
class VcfLineBlocks {
 public:
  explicit VcfLineBlocks(std::size_t blockSize) : blockSize_(blockSize) {}

  // Copies the `n` bytes at `text` (its NUL included); the copy.
  char* copy(const char* text, std::size_t n) {
    if (used_ + n > capacity_) {
      capacity_ = std::max(n, blockSize_);
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
      used_ = 0;
    }
    char* to = blocks_.back().get() + used_;
    std::memcpy(to, text, n);
    used_ += n;
    return to;
  }
  void clear() {
    blocks_.clear();
    used_ = capacity_ = 0;
  }

 private:
  std::size_t blockSize_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0, capacity_ = 0;
};

// VCF_MAX_LEN, read once per process: the size of the blocks that hold
// lines for sorting. A leading decimal with an optional K, M or G (either
// case); unset, not positive or followed by anything else: 1 MiB.
std::int32_t vcfMaxLen();
