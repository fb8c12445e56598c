// FastaIndex.h: the loaded .fai index of a FASTA file (the samtools faidx format).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "readdata/ref/Contig.h"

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
  FastaIndex() = default;
  // Its table of names points into its own lists.
  FastaIndex(const FastaIndex&) = delete;
  FastaIndex& operator=(const FastaIndex&) = delete;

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
  // {name, 0, length} of every sequence, in index-file order.
  const std::vector<Contig>& contigs() const { return contigs_; }

 private:
  std::vector<std::string> names_;
  std::vector<FastaIndexEntry> entries_;  // in names_ order
  std::vector<Contig> contigs_;  // names in names_, made once it stops growing
  // An index of a draft assembly lists millions of sequences: a flat table,
  // neither a copy nor a tree of the names.
  ContigPositions positions_{contigs_};
};
