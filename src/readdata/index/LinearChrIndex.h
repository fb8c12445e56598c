// LinearChrIndex.h: .idx contig index of fixed-width bins, each holding the
// offset of the first record that starts in it or later.
#pragma once
#include <cstdint>
#include <vector>

#include "readdata/index/ChrIndex.h"

class LinearChrIndex : public ChrIndex {
 public:
  // Bins widen at save time up to this many positions, not beyond.
  static constexpr std::int32_t kMaxBinWidth = 128000;

  LinearChrIndex(const char* name, std::int32_t binWidth);

  // One range from the bin that may hold the first overlapping record (its
  // start moved back by the longest record) to the end of the contig's data.
  bool query(std::uint32_t start, std::uint32_t end,
             std::vector<GenomeIndex::Chunk>& chunks) const override;
  void finish() override;  // appends the end of the data as a last entry
  void add(std::uint32_t start, std::uint32_t end, std::int64_t offset) override;
  void add(const GenomeIndex::ContigIndex& other, const BlockMap& map) override;
  void shift(std::int32_t count, std::int64_t offset) override;
  void optimize(double threshold) override;
  bool load(IOHandle& in, std::int64_t dataEnd, std::string& error) override;
  bool save(IOHandle& out) const override;

  std::int32_t firstBin() const { return firstBin_; }
  std::int32_t binWidth() const { return binWidth_; }
  std::int32_t longestFeature() const { return longestFeature_; }
  // Entries from firstBin() on; after finish() the last one is the data end.
  const std::vector<std::int64_t>& binOffsets() const { return binOffsets_; }

 private:
  std::int32_t firstBin_ = 0;
  std::int32_t binWidth_;
  std::int32_t longestFeature_ = 0;
  std::vector<std::int64_t> binOffsets_;
};
