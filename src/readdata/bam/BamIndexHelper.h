// BamIndexHelper.h: builds the bins, chunks, linear index and pseudo-bins of a
// .bai index from the records of a coordinate-sorted BAM file as they are
// written, or from the builders of its shard parts.
#pragma once
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "readdata/bam/BamIndexBaseHelper.h"

class BamIndex;

// Calling order: bi_add for records and merge_one for shard parts, both in
// genome order; then finish once (partial 0) at the end of the data; close;
// destruction, which stores the count of records without a contig in the index
// (then BamIndex::save writes the file). A shard builder is finished with
// partial 1 at its part's end and then merged.
class BamIndexHelper : public BamIndexBaseHelper {
 public:
  using Chunk = std::pair<uint64_t, uint64_t>;  // virtual offsets [begin, end)
  using BinMap = std::map<uint32_t, std::vector<Chunk>>;
  static constexpr uint64_t kUnset = ~uint64_t{0};

  // Whole-file form: fills `index` (already allocated for every contig), which
  // must outlive the builder; `firstOffset` is the virtual offset of the first
  // record (the position after the header). Only contigs that receive records
  // or merged parts get bins here, and finish (partial 0) hands them to the
  // index.
  BamIndexHelper(BamIndex& index, uint64_t firstOffset);
  // Shard form: one contig `firstRef`, a linear index starting at the window
  // of `firstStart`, offsets relative to the part's start, the first record at
  // `firstOffset` (past the start where the part began with another contig);
  // keeps its bins itself.
  BamIndexHelper(int32_t firstRef, int32_t firstStart, uint64_t firstOffset = 0);
  ~BamIndexHelper() override;

  void merge_one(BamIndexBaseHelper* other, int32_t tid, uint64_t shift, int partial) override;
  void merge(BamIndexBaseHelper* other, uint64_t shift) override;
  void close() override;

  // Closes the open chunk and the current contig's pseudo-bin at `end`; unless
  // partial, compacts chunks and fills the linear index. finish(kUnset, 0)
  // only compacts.
  virtual void finish(uint64_t end, int partial);
  // Adds one record (tid < 0: without a contig) starting at virtual offset
  // `voffset`. 0; -1 when a record without a contig opened a new bin; -2 when
  // the record's bin is out of the scheme's range (reported on standard error,
  // nothing recorded). Throws std::runtime_error for records out of order.
  // `name` may be null.
  virtual int32_t bi_add(int32_t tid, int32_t beg, int32_t end, uint32_t flag, uint64_t voffset,
                         const char* name);

  // Read access for tests and for merging: contig tid's bins and windows
  // (tid must be one the builder covers); empty for a contig without records,
  // and for every contig of a finished whole-file builder (see its index).
  const BinMap& binsOf(int32_t tid) const;
  const std::vector<uint64_t>& linearOf(int32_t tid) const;
  uint64_t noCoorCount() const { return nNoCoor_; }
  int32_t firstRef() const { return firstRef_; }

 private:
  struct Contig {
    int32_t tid;
    BinMap bins;
    std::vector<uint64_t> linear;
  };

  void checkRange(int32_t tid) const;
  // Where contig tid is in contigs_, or where it would go (tid order).
  std::size_t placeOf(int32_t tid) const;
  const Contig* findContig(int32_t tid) const;
  Contig& contig(int32_t tid);  // made on first use
  BinMap& bins(int32_t tid) { return contig(tid).bins; }
  std::vector<uint64_t>& linear(int32_t tid) { return contig(tid).linear; }
  void addPseudoBin(int32_t tid, uint64_t end);

  int32_t firstRef_ = 0;
  int32_t nRef_ = 0;
  int32_t curBin_ = -1;
  int32_t saveBin_ = -1;
  int32_t firstBin_ = -1;
  int32_t lastPos_ = -1;
  int32_t curRef_ = -1;
  int32_t saveRef_ = -1;
  uint64_t saveOff_ = 0;
  uint64_t nMapped_ = 0;
  uint64_t nUnmapped_ = 0;
  uint64_t offBeg_ = 0;
  uint64_t nNoCoor_ = 0;
  uint64_t firstNoCoorOff_ = kUnset;
  int32_t linearBase_ = 0;
  BamIndex* index_ = nullptr;  // the whole-file form's
  // In ascending tid order (records and parts come in genome order); a shard
  // builder has its one contig from the start.
  std::vector<Contig> contigs_;
};
