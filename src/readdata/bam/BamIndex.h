// BamIndex.h: the .bai index of a coordinate-sorted BAM file (SAM/BAM spec 5.2)
// in memory: loading, writing, region queries, the start of the unplaced reads
// and the read count.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct BamHeader;

// A file index of either read format. Loading, writing and saving run on one
// thread; a loaded index is then read by every thread without locks.
class BamIndexBase {
 public:
  struct IndexQueryResult {
    virtual ~IndexQueryResult();
  };

  explicit BamIndexBase(std::string path) : path(std::move(path)) {}
  virtual ~BamIndexBase();
  BamIndexBase(const BamIndexBase&) = delete;
  BamIndexBase& operator=(const BamIndexBase&) = delete;

  // Writes the index file when it was made by a writer (writeOnClose); throws on failure.
  virtual void save() = 0;
  // The chunks that can hold records overlapping [beg, end) of contig tid.
  virtual int query(int32_t tid, uint32_t beg, uint32_t end, IndexQueryResult* result) = 0;

  std::string path;      // the BAM path of a loaded index; the .bai path of one being written
  int32_t writeOnClose = 0;
  int32_t status = 0;    // -2: a record could not be indexed (nothing is saved)
};

class BamIndex : public BamIndexBase {
 public:
  // (begin, end) virtual offsets: records starting in [begin, end).
  using Chunk = std::pair<uint64_t, uint64_t>;
  struct IndexQueryResult : BamIndexBase::IndexQueryResult {
    std::vector<Chunk> chunks;
  };
  static constexpr uint32_t kPseudoBin = 37450;

  explicit BamIndex(std::string path);
  ~BamIndex() override;

  // Makes the arrays for nRef contigs (used by writers before filling them).
  void allocate(int32_t nRef);
  // Loads bamPath + ".bai", else (for a path ending ".bam" in any case) the path
  // with ".bam" replaced by ".bai". Never builds an index. Throws
  // std::invalid_argument for a missing file or a wrong magic, std::runtime_error
  // for a truncated or damaged one. The error of a missing file ends with what
  // `advice` returns (called then only), or, when that is empty or there is
  // none, with how to index the BAM.
  void load(const std::string& bamPath, const std::function<std::string()>& advice = {});
  int writeFile(const std::string& path);  // -> 0; throws on failure
  void save() override;
  int query(int32_t tid, uint32_t beg, uint32_t end, BamIndexBase::IndexQueryResult* result) override;
  // Appends the chunks for [beg, end) of contig tid to `chunks`, then sorts and
  // merges the whole vector (callers empty it first). 1 for tid < 0 or end < beg.
  int queryChunks(int32_t tid, uint32_t beg, uint32_t end, std::vector<Chunk>& chunks) const;
  // Where the unplaced reads begin; `exact` false means "read forward from here to
  // the first record without a contig". All ones (exact) when no contig has bins.
  uint64_t unmappedOffset(bool cramForm, bool& exact) const;
  uint64_t readCount() const;
  // Why the index cannot be of a whole BAM file of `fileSize` compressed bytes,
  // or the empty text: a chunk that ends before it begins or starts before the
  // chunk before it in its bin, or an offset past the end of the file (a cut
  // file, or the index of another one).
  std::string offsetFault(uint64_t fileSize) const;
  // The virtual offsets [begin, end) of contig tid's records, from its pseudo-bin;
  // {0, 0} when the index carries none.
  Chunk contigSpan(int32_t tid) const;
  // Debugging dump, only while the environment variable bam_index_print is set.
  void print(FILE* out) const;

  int32_t nRef = 0;
  uint64_t nNoCoor = 0;
  std::vector<std::map<uint32_t, std::vector<Chunk>>> bins;
  std::vector<std::vector<uint64_t>> linear;
};

// False (each offender printed on standard error) when a target is longer than
// the bin scheme can index (2^29 - 1).
bool checkBamIndexContigLengths(const BamHeader* header);
// For error messages: "contig NAME is N bases long, more than a .bai index can
// hold (536870911)" for the first such target; empty when there is none.
std::string baiContigLimitText(const BamHeader* header);
