// GenomeIndex.h: per-contig indexes of position-sorted text data files (the
// linear .idx and the tabix .tbi kinds share this interface).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/memory/NameSlots.h"
#include "base/memory/NameStore.h"
#include "readdata/ref/Contig.h"

class BlockMap;
class IOHandle;

// Offsets are signed 64-bit: BGZF virtual offsets (file form) for BGZF data,
// byte offsets otherwise. Positions are 0-based, ranges half-open.
class GenomeIndex {
 public:
  // One offset range {begin, end} of the data file.
  using Chunk = std::pair<std::int64_t, std::int64_t>;

  struct Param {
    std::string format;      // "vcf", "bed", "sam", "gff"; empty: from the file name (tabix only)
    bool fullIndex = false;  // keep every bin as built; keep empty contig indexes
    bool coarse = false;     // favour a small index in memory
    bool lazyLoad = false;   // tabix: read a contig's bins only while it is in use
  };

  // The index of one contig. Built record by record on one thread (a writer),
  // then only read; queries on a finished or loaded index may run concurrently.
  class ContigIndex {
   public:
    explicit ContigIndex(const char* name);  // null: unnamed
    virtual ~ContigIndex();
    ContigIndex(const ContigIndex&) = delete;
    ContigIndex& operator=(const ContigIndex&) = delete;

    // Appends the ranges that can hold records overlapping [start, end);
    // false when there is none. Records read through them must still be
    // filtered by position.
    virtual bool query(std::uint32_t start, std::uint32_t end,
                       std::vector<Chunk>& chunks) const = 0;
    // The contig's data begin at `offset`.
    virtual void setOffset(std::int64_t offset);
    // Completes the index after the last record.
    virtual void finish();
    // Indexes one record covering [start, end) whose bytes end at `offset`
    // (it begins at endOffset()). Starts must not decrease; std::logic_error
    // otherwise.
    virtual void add(std::uint32_t start, std::uint32_t end, std::int64_t offset) = 0;
    // Merges `other` (same class, holding at least one record) whose data
    // were copied behind this index's data; `map` translates its offsets
    // (empty: the data were appended right after endOffset()).
    virtual void add(const ContigIndex& other, const BlockMap& map) = 0;
    // Forgets the first `count` records: the data now begin at `offset`.
    virtual void shift(std::int32_t count, std::int64_t offset) = 0;

    const std::string& name() const { return name_; }
    std::int64_t startOffset() const { return startOffset_; }
    std::int64_t endOffset() const { return endOffset_; }
    std::uint32_t lastStart() const { return lastStart_; }
    std::int32_t featureCount() const { return featureCount_; }

   protected:
    // Throws std::logic_error when `start` is below the previous record's.
    void checkOrder(std::uint32_t start) const;

    std::string name_;
    std::int64_t startOffset_ = 0;
    std::int64_t endOffset_ = 0;
    std::uint32_t lastStart_ = 0;
    std::int32_t featureCount_ = 0;
  };

  // A new, empty LinearIndex or Tabix for the data file: an existing
  // "<path>.idx" or "<path>.tbi" decides, else a name ending in ".gz" gets a
  // Tabix and any other a LinearIndex.
  static std::unique_ptr<GenomeIndex> create(const std::string& dataPath, const Param& param);

  explicit GenomeIndex(const Param& param);
  virtual ~GenomeIndex();
  GenomeIndex(const GenomeIndex&) = delete;
  GenomeIndex& operator=(const GenomeIndex&) = delete;

  // Same kind, contig list and file header, no contig indexes, default Param.
  virtual std::unique_ptr<GenomeIndex> clone() const = 0;
  // An empty contig index of this kind's class; reads only settings, so
  // several threads may call it at once.
  virtual std::unique_ptr<ContigIndex> newContigIndex(const char* name) const = 0;
  // Load prints one line to standard error and returns false on failure.
  virtual bool load(const std::string& dataPath) = 0;
  // False on failure, with saveFailure() saying what; prints nothing.
  virtual bool save(const std::string& dataPath) = 0;
  // What the last save could not do, naming the index file and the cause
  // ("Failed to create tabix file x.vcf.gz.tbi: No space left on device").
  const std::string& saveFailure() const { return saveFailure_; }
  // The contig's index, or null when the name is unknown or has no index
  // data. Pair every non-null result with releaseContigIndex.
  virtual ContigIndex* getContigIndex(const std::string& name);
  virtual void releaseContigIndex(ContigIndex* index);

  // Copies the contigs and registers their names without index data; returns
  // the number of contigs. Names already registered keep their index; one
  // with an index that the list lacks stays listed after it.
  std::size_t setContigs(const std::vector<Contig>& contigs);
  // Takes a finished contig index; std::logic_error when its contig already
  // has one.
  void addContigIndex(std::unique_ptr<ContigIndex> index);

  // Where the first data line lies that no contig's data [startOffset,
  // endOffset) hold: the offset of the first line of `data` (this index's
  // data file, BGZF when `bgzf`) at or after `from` that does not begin with
  // `meta` (a header line) and lies outside them; -1 when there is none, -2
  // when `data` cannot be read (its error says why). `line` gets that line,
  // its newline included. Only the stretches between contigs' data are read:
  // none where each contig's data begin where the ones before end and the
  // last end with the file, as tabix and this program's writers index a
  // file. A line the loader found at the start of a contig's data, or in the
  // last chunk of the last one's, that no index lists (its start no number:
  // tabix takes the lines it left out before a contig's first record into
  // that contig's data, and those after the last record into the last
  // contig's) counts too; other lines inside a contig's data are left to
  // its reader's check. `listedFrom`, when given, gets where the listed
  // lines before the one found begin that a reader of its contig would
  // meet first (in that last chunk), else the offset returned.
  std::int64_t firstUnlistedLine(IOHandle& data, bool bgzf, std::int64_t from, char meta, std::string& line,
                                 std::int64_t* listedFrom = nullptr) const;

  const Param& param() const { return param_; }
  // Name pointers stay valid while the index lives.
  const std::vector<Contig>& contigs() const { return contigs_; }
  std::uint32_t featureCount() const { return featureCount_; }

 protected:
  // The slot of `name`'s index; a new name is appended to the contig list as
  // {name, 0, 0} first.
  std::unique_ptr<ContigIndex>& registerContig(std::string_view name);
  // The position of `name` in the contig list, or -1.
  std::int32_t positionOf(std::string_view name) const { return positions_.find(name, nameAt()); }

  Param param_;
  // The contigs and their indexes (null where none), in one order; names are
  // found by hashing: a genome may have millions of contigs.
  std::vector<Contig> contigs_;
  std::vector<std::unique_ptr<ContigIndex>> contigIndexes_;
  NameSlots positions_;
  NameStore names_;
  std::uint32_t featureCount_ = 0;
  std::string saveFailure_;
  // Where load found, at the start of a contig's data or in the last chunk
  // of the last contig's, the first line no index lists (-1: none; only
  // local VCF data are looked at).
  std::int64_t unlistedLine_ = -1;
  // Where the lines read before it begin, when it lies in the last chunk.
  std::int64_t unlistedRunStart_ = -1;

  // Records a failed save: `format` (one line) filled with the index path
  // and the cause. Returns false.
  bool saveFailed(const char* format, const char* path, const std::string& cause);

 private:
  // The name at a position of the contig list, for the table of names.
  struct NameAt {
    const std::vector<Contig>* contigs;
    const char* operator()(std::int32_t k) const { return (*contigs)[static_cast<std::size_t>(k)].name; }
  };
  NameAt nameAt() const { return {&contigs_}; }
};

// Sorts the chunks by begin, then end, and joins each chunk into the one
// before it when (begin >> shift) <= (previous end >> shift).
void mergeChunks(std::vector<GenomeIndex::Chunk>& chunks, int shift);
