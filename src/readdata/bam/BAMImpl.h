// BAMImpl.h: BAM files (SAM/BAM spec 4.2) over a BGZF stream: header and record
// reading and writing, positioning on the unplaced reads, second readers, and the
// indexed region cursor.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/CoordinateOrder.h"

class BGZFHandle;
class BamIndex;
class RegionSeekHints;

class BAMImpl : public BAMHandle {
 public:
  // The region cursor: turns a region into index chunks, seeks from chunk to
  // chunk and continues without a new query or seek when consecutive windows
  // follow each other along a contig.
  class FetchState : public BAMHandle::FetchState {
   public:
    explicit FetchState(BAMImpl* handle) : BAMHandle::FetchState(handle) {}
    ~FetchState() override;

    void query(int tid, int start, int end, int minStart) override;
    bool nextInRegion() override;
    // Only with seek hints: the index alone starts no later than reading on.
    bool seekPays(int tid, int start) const override;
    virtual bool nextChunk();
    // Of the reads without a contig, counts those met; at the end of the file
    // throws when the index counts more (they stand before placed reads,
    // where they would be lost).
    bool readNext() override;

    int chunkIndex = -1;
    int64_t lastOffset = 0;  // virtual offset after the last record returned in a region
    // A chunk seek has jumped forward over file data since the last record
    // returned: a record held over for the next window then does not stand for
    // what follows lastOffset (the jump may have passed that window's records).
    bool jumpedSinceLast = false;
    std::vector<std::pair<uint64_t, uint64_t>> chunks;
    bool atEof = false;  // the last read met the end of the file (cleared by a seek)
    // Before the region's first record, where the chunk the cursor jumped
    // from ended (0: no jump since): a jump onto a record already in the
    // region or past it may have passed records of a bin the index lost.
    uint64_t jumpedFrom = 0;

   private:
    BAMImpl* impl() const { return static_cast<BAMImpl*>(handle); }
    // Throws when the record just read at `at`, not of the region's contig,
    // lies where the index places that contig's records.
    void checkOutsideContig(uint64_t at) const;
    void checkUnplacedCount();
    uint64_t unplacedRead_ = 0;
    bool countingUnplaced_ = false;  // from a seek to the reads without a contig to the end of the file
    // Seek hints (with a shared hint table): while the cursor reads on without
    // a gap from the first record of a region found through the index, every
    // record of the contig before the stream position ends at or before
    // hintBound, and the cursor says so once per BGZF block. learnFrom takes
    // in a record read (of the region's contig or not) and compares it to the
    // region as compareToRegion does.
    int learnFrom(const bam1_t* b);
    void teachAt(uint64_t offset);
    bool hintFresh_ = false;  // a region found through the index, its first record not yet met
    bool hintValid_ = false;
    int64_t hintBound_ = 0;
    int64_t hintBlock_ = -1;
  };

  explicit BAMImpl(std::string path);
  BAMImpl(std::unique_ptr<IOHandle> stream, std::string path);
  ~BAMImpl() override;

  void openFile(const char* mode) override;
  int close() override;
  std::unique_ptr<BAMHandle> clone() override;
  void setBlockCallback(thread_coop* pool, IOHandle::BlockCallback callback, void* context) override;
  std::unique_ptr<BAMHandle::FetchState> newFetchState() override;
  void learnRegionStarts() override;
  int readHeader() override;
  int writeHeader() override;
  int rereadHeader() override;
  int seek() override;
  // Why seek() failed, for its caller's message: a cut file (or another
  // file's index) puts the unmapped reads past the end of the file.
  std::string seekFailure();
  // Every record is checked before it is handed out (checkBamRecord); a damaged or
  // cut record throws std::runtime_error naming the file, and so does, when the
  // header says SO:coordinate, a record placed before the one read just before it.
  int readRecord(bam1_t*& b) override;
  int writeRecord(const bam1_t* b) override;
  int64_t tell() override;
  int flush() override;
  void setIndex(BamIndexBase* index) override;
  int eofBlockSize() override { return 28; }
  const char* indexSuffix() override { return ".bai"; }
  int64_t indexedReadCount() override;  // 0 without an index
  bool canCountReads() override { return true; }
  // Frames and writes one record from its core and `n` data bytes; -1 on failure.
  virtual int writeRecordData(const bam1_t* core, int n, const uint8_t* data);

  void flushIfFull(int n);
  BGZFHandle* stream() const { return bgzf_.get(); }
  RegionSeekHints* seekHints() const { return hints_.get(); }
  // The contig names of this file without reading anything: a clone's are its source's.
  const BamHeader* contigNames() const { return header_ ? header_ : sourceHeader_; }

 private:
  // Throws when the header says SO:coordinate, the index places reads, and
  // the file's first record has no contig. Once, when both the header and
  // the index are there.
  void refuseUnplacedFirst(const BamIndex& bai);
  // Reads exactly n bytes; the count read (fewer only at the end), or -1.
  int64_t readFully(void* dst, int64_t n);
  void readDataBlock(bam1_t* b, int64_t n);

  std::unique_ptr<BGZFHandle> bgzf_;
  std::shared_ptr<RegionSeekHints> hints_;  // shared with the clones
  // The order check: on when the header says SO:coordinate. Two records are
  // compared only when the second starts where the first ended, so a seek
  // (a new region, a window read again) starts the comparison over.
  bool checkOrder_ = false;
  bool noEofBlock_ = false;  // a file read without its BGZF end-of-file block: its end is an error
  CoordinateOrder order_;
  int64_t orderEnd_ = -1;                    // virtual offset after the last record compared
  int64_t firstRecordOffset_ = -1;           // virtual offset of the first record, once the header is read
  bool unplacedFirstChecked_ = false;
  const BamHeader* sourceHeader_ = nullptr;  // a clone's names for messages: its source's header
};
