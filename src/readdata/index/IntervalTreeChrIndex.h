// IntervalTreeChrIndex.h: .idx contig index that groups consecutive records
// 600 at a time into intervals {first start, last end, offset range}.
#pragma once
#include <cstdint>
#include <vector>

#include "readdata/index/ChrIndex.h"

struct FeatureInterval {
  std::uint32_t start = 0;         // 0-based
  std::uint32_t end = 0;           // exclusive
  std::uint32_t maxEnd = 0;        // largest end in the element's subtree
  std::uint32_t featureCount = 0;  // records grouped so far (pending only)
  std::int64_t startOffset = 0;
  std::int64_t endOffset = 0;
};

class IntervalTreeChrIndex : public ChrIndex {
 public:
  static constexpr std::uint32_t kRecordsPerInterval = 600;

  explicit IntervalTreeChrIndex(const char* name);

  // The offset ranges of the intervals overlapping [start, end), merged.
  bool query(std::uint32_t start, std::uint32_t end,
             std::vector<GenomeIndex::Chunk>& chunks) const override;
  void setOffset(std::int64_t offset) override;
  void finish() override;  // closes the pending interval, even an empty one
  void add(std::uint32_t start, std::uint32_t end, std::int64_t offset) override;
  void add(const GenomeIndex::ContigIndex& other, const BlockMap& map) override;
  void shift(std::int32_t count, std::int64_t offset) override;
  void optimize(double threshold) override;  // nothing to coarsen
  bool load(IOHandle& in, std::int64_t dataEnd, std::string& error) override;
  bool save(IOHandle& out) const override;

  // The closed intervals in tree order: by start, end, startOffset, endOffset.
  const std::vector<FeatureInterval>& intervals() const { return intervals_; }

 private:
  void insert(const FeatureInterval& interval);
  void restartPending();
  // The intervals form an implicit balanced tree (the middle element of each
  // range is its root); this recomputes every subtree's maxEnd.
  std::uint32_t computeMaxEnd(std::size_t lo, std::size_t hi);
  void search(std::size_t lo, std::size_t hi, std::uint32_t start, std::uint32_t end,
              std::vector<GenomeIndex::Chunk>& chunks) const;

  std::vector<FeatureInterval> intervals_;
  FeatureInterval pending_;
};
