// BamIndex.h: the .bai index of a coordinate-sorted BAM file (SAM/BAM spec 5.2)
// in memory: loading, writing, region queries, the start of the unplaced reads
// and the read count.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <span>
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

// Every contig's bins, chunks and windows lie in three flat arrays, and a contig
// holds only where its share of them begins and how long it is: 16 bytes for a
// contig without reads, which most of a draft assembly's million contigs are.
class BamIndex : public BamIndexBase {
  // One bin of a contig; its chunks are chunks_[firstChunk, firstChunk + nChunk).
  struct BinSlot {
    uint32_t number, nChunk, firstChunk;
  };

 public:
  // (begin, end) virtual offsets: records starting in [begin, end).
  using Chunk = std::pair<uint64_t, uint64_t>;
  using BinMap = std::map<uint32_t, std::vector<Chunk>>;
  struct IndexQueryResult : BamIndexBase::IndexQueryResult {
    std::vector<Chunk> chunks;
  };
  static constexpr uint32_t kPseudoBin = 37450;

  struct Bin {
    uint32_t number;
    std::span<const Chunk> chunks;
  };
  // A contig's bins in ascending bin order: a view into the index, valid until
  // the index next changes (allocate, load, setContig, reserve).
  class Bins {
   public:
    class iterator {
     public:
      using value_type = Bin;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      Bin operator*() const { return {at_->number, {chunks_ + at_->firstChunk, at_->nChunk}}; }
      iterator& operator++() {
        ++at_;
        return *this;
      }
      iterator operator++(int) {
        iterator before = *this;
        ++at_;
        return before;
      }
      bool operator==(const iterator&) const = default;

     private:
      friend class Bins;
      iterator(const BinSlot* at, const Chunk* chunks) : at_(at), chunks_(chunks) {}
      const BinSlot* at_ = nullptr;
      const Chunk* chunks_ = nullptr;
    };

    iterator begin() const { return {first_, chunks_}; }
    iterator end() const { return {last_, chunks_}; }
    std::size_t size() const { return static_cast<std::size_t>(last_ - first_); }
    bool empty() const { return first_ == last_; }
    bool contains(uint32_t number) const { return find(number) != nullptr; }
    // The chunks of bin `number`; empty when the contig has no such bin.
    std::span<const Chunk> chunks(uint32_t number) const;

   private:
    friend class BamIndex;
    Bins(const BinSlot* first, const BinSlot* last, const Chunk* chunks) : first_(first), last_(last), chunks_(chunks) {}
    const BinSlot* find(uint32_t number) const;
    const BinSlot* first_;
    const BinSlot* last_;
    const Chunk* chunks_;
  };

  explicit BamIndex(std::string path);
  ~BamIndex() override;

  // Empties the index down to nRef contigs without bins or windows (writers
  // call it before filling the index; nNoCoor is left as it is).
  void allocate(int32_t nRef);
  // Gives contig tid (in [0, nRef)) these bins and windows in place of its own;
  // what it had stays allocated, unused, until the next allocate or load.
  // Builders set each contig once; tests use it to shape an index.
  void setContig(int32_t tid, const BinMap& binMap, const std::vector<uint64_t>& windows);
  // Room for that many more bins, chunks and windows, before a run of setContig.
  void reserve(std::size_t nBins, std::size_t nChunks, std::size_t nWindows);
  // Loads bamPath + ".bai", else (for a path ending ".bam" in any case) the path
  // with ".bam" replaced by ".bai". Never builds an index. Throws
  // std::invalid_argument for a missing file or a wrong magic, std::runtime_error
  // for a truncated or damaged one: a bin the scheme lacks, a pseudo-bin of
  // another shape, a bin past its contig's linear index, more windows than 2^29 positions hold, bytes after
  // n_no_coor. The error of a missing file ends with what `advice` returns
  // (called then only), or, when that is empty or there is none, with how to
  // index the BAM. With `header`, the file must index exactly its targets
  // (the index is sized by them) and messages name the contigs.
  void load(const std::string& bamPath, const std::function<std::string()>& advice = {},
            const BamHeader* header = nullptr);
  // What load does once it has the bytes of the file `name`.
  void parse(const std::vector<uint8_t>& bytes, const std::string& name, const BamHeader* header);
  int writeFile(const std::string& path);  // -> 0; throws on failure
  void save() override;
  int query(int32_t tid, uint32_t beg, uint32_t end, BamIndexBase::IndexQueryResult* result) override;
  // Appends the chunks for [beg, end) of contig tid to `chunks`, then sorts and
  // merges the whole vector (callers empty it first). 1 for tid < 0 or end < beg.
  int queryChunks(int32_t tid, uint32_t beg, uint32_t end, std::vector<Chunk>& chunks) const;
  // The virtual offset at or after which every record of contig tid that
  // overlaps [beg, ...) lies, from the linear index (a window's first record
  // reaching it, SAM/BAM 5.1.3) or else the contig's span; 0 when the index
  // tells neither. Unlike the chunks, it holds whatever bins the index lost.
  uint64_t lowerBound(int32_t tid, uint32_t beg) const;
  // Where the unplaced reads begin; `exact` false means "read forward from here to
  // the first record without a contig". All ones (exact) when no contig has bins.
  uint64_t unmappedOffset(bool cramForm, bool& exact) const;
  uint64_t readCount() const;
  // Why the index cannot be of a whole BAM file of `fileSize` compressed bytes,
  // or the empty text: a chunk that ends before it begins or starts before the
  // chunk before it in its bin, an offset past the end of the file (a cut
  // file, or the index of another one), a chunk or window outside the span of
  // its contig's records (pseudo-bin), windows that go backwards, contig
  // spans out of file order, or more reads counted than the file can hold.
  std::string offsetFault(uint64_t fileSize) const;
  // The virtual offsets [begin, end) of contig tid's records, from its pseudo-bin;
  // {0, 0} when the index carries none.
  Chunk contigSpan(int32_t tid) const;
  // Debugging dump, only while the environment variable bam_index_print is set.
  void print(FILE* out) const;

  // Contig tid's bins and its linear index (window k: the first record that
  // overlaps [k * 16384, (k + 1) * 16384)); tid in [0, nRef).
  Bins bins(int32_t tid) const;
  std::span<const uint64_t> linear(int32_t tid) const;

  int32_t nRef = 0;
  uint64_t nNoCoor = 0;

 private:
  // Where a contig's bins and windows lie in bins_ and linear_.
  struct Contig {
    uint32_t firstBin = 0, nBin = 0, firstWindow = 0, nWindow = 0;
  };

  std::vector<Contig> contigs_;  // nRef of them
  std::vector<BinSlot> bins_;    // each contig's run in ascending bin order
  std::vector<Chunk> chunks_;
  std::vector<uint64_t> linear_;
};

// False (each offender printed on standard error) when a target is longer than
// the bin scheme can index (2^29 - 1).
bool checkBamIndexContigLengths(const BamHeader* header);
// For error messages: "contig NAME is N bases long, more than a .bai index can
// hold (536870911)" for the first such target; empty when there is none.
std::string baiContigLimitText(const BamHeader* header);
