// FastaIndex.h: the loaded .fai index of a FASTA file (the samtools faidx format).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One index line. A sequence's base p lies at file position
// offset + (p / basesPerLine) * bytesPerLine + p % basesPerLine.
struct FastaIndexEntry {
  std::int32_t position = 0;  // place in the index's name list
  std::uint32_t length = 0;   // bases
  std::uint32_t basesPerLine = 0;
  std::uint32_t bytesPerLine = 0;  // bases plus the line terminator
  std::uint64_t offset = 0;        // file position of the first base
};

// Never changed after load, so any number of threads may read it.
class FastaIndex {
 public:
  // Reads the index file. On failure writes the reason to stderr and returns -1.
  // Entries whose line widths cannot place a base (no bases per line, or fewer bytes
  // than bases per line) are refused here, so fetching never divides by zero.
  int load(const std::string& indexPath);

  // The entry of `name`, or null.
  const FastaIndexEntry* find(const char* name) const;
  // Sequence names in index-file order.
  const std::vector<std::string>& names() const { return names_; }
  // The entry of names()[position].
  const FastaIndexEntry& entry(std::size_t position) const { return entries_[position]; }

 private:
  std::vector<std::string> names_;
  std::vector<FastaIndexEntry> entries_;  // in names_ order
  // Hash table of positions in names_ (-1: free): an index of a draft
  // assembly lists millions of sequences, so neither a copy nor a tree of the
  // names.
  std::vector<std::int32_t> slots_;
};
