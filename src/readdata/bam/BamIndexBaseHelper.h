// BamIndexBaseHelper.h: the interface of index builders that are fed while a
// file is written and that merge the builders of shard parts in genome order.
#pragma once
#include <cstdint>

// A builder is used by one thread at a time and takes no lock. Shard builders
// are merged, contig by contig, into a whole-file builder with every virtual
// offset shifted by (the part's byte position in the final file) << 16.
class BamIndexBaseHelper {
 public:
  BamIndexBaseHelper() = default;
  virtual ~BamIndexBaseHelper();
  BamIndexBaseHelper(const BamIndexBaseHelper&) = delete;
  BamIndexBaseHelper& operator=(const BamIndexBaseHelper&) = delete;

  // Appends contig `tid` of `other` (tid < 0: its records without a contig),
  // every offset plus `shift`. `partial` is 1 when `other` was finished as a
  // part. `other` is changed (its offsets are shifted in place) and must not
  // be merged again. Throws std::runtime_error for parts out of order.
  virtual void merge_one(BamIndexBaseHelper* other, int32_t tid, uint64_t shift, int partial) = 0;
  // Appends every contig of the finished whole-file builder `other`.
  virtual void merge(BamIndexBaseHelper* other, uint64_t shift) = 0;
  // The last step before destruction.
  virtual void close() = 0;
};
