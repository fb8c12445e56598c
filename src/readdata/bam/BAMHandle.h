// BAMHandle.h: the interface through which aligned-read files are read and
// written whatever their format, with its per-thread region cursor.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "readdata/stream/IOHandle.h"

struct bam1_t;
struct BamHeader;
class BamIndexBase;
class FAHandle;
class thread_coop;

// A handle and its cursors are used by one thread at a time; worker threads each
// read through their own clone. Failures of opening, reading and writing throw
// std::runtime_error with a message that names the file.
class BAMHandle {
 public:
  // Per-handle read statistics, printed at destruction when BAMCACHE_DUMPSTAT is set.
  struct Stats {
    int64_t queries = 0, chunkSeeks = 0, blockSeeks = 0, recordsRead = 0, skipped = 0, dropped = 0, fetched = 0;
  };

  // A cursor over the records of one region, in file order. Bound to one handle
  // for its life. The current record is valid until the next cursor operation.
  class FetchState {
   public:
    explicit FetchState(BAMHandle* handle) : handle(handle) {}
    virtual ~FetchState();
    FetchState(const FetchState&) = delete;
    FetchState& operator=(const FetchState&) = delete;

    // Positions the cursor on the first record of [start, end) of contig tid whose
    // start is not below minStart (tid < 0: the reads without coordinates).
    virtual void query(int tid, int start, int end, int minStart);
    virtual bool nextInRegion();
    virtual bool readNext();
    // Negative before, 0 inside, positive after the region.
    virtual int compareToRegion(const bam1_t* b) const;
    // The same for a record on the region's contig at `pos` whose end is
    // `end` (bamSpanEnd).
    int compareOnContig(int64_t pos, int64_t end) const;
    // Whether a new query at `start` of contig tid would begin in a later
    // BGZF block than reading on from here does.
    virtual bool seekPays(int tid, int start) const;
    // Moves to the next record of the region; current becomes null at its end.
    // Call only while current is not null.
    virtual void advance();
    virtual void reset();

    BAMHandle* handle;        // not owned
    bam1_t* current = nullptr;  // owned
    bam1_t* held = nullptr;     // owned: the first record beyond the last region
    int regionTid = 0;
    int regionStart = -1;
    int regionEnd = -1;
    int minStart = -1;
  };

  virtual ~BAMHandle();
  BAMHandle(const BAMHandle&) = delete;
  BAMHandle& operator=(const BAMHandle&) = delete;

  // Opens an aligned-read input by its content. BAM needs its .bai when
  // `loadIndex` (never built here); CRAM goes to the registered CRAM opener
  // (refused when none is linked in).
  static std::unique_ptr<BAMHandle> open(const std::string& path, FAHandle* reference, bool loadIndex);
  // Whether the file starts as a CRAM file does (false when it cannot be
  // read): only CRAM needs the reference to open.
  static bool isCram(const std::string& path);
  // Call before deleting a reference: drops what CRAM inputs cached for it.
  static void releaseReference(FAHandle* reference);

  // The CRAM layer sits above this one: it registers how CRAM inputs are
  // opened and how a reference's cache is dropped, from a static initializer.
  using CramOpener = std::unique_ptr<BAMHandle> (*)(const std::string& path, FAHandle* reference, bool loadIndex);
  using ReferenceReleaser = void (*)(FAHandle* reference);
  static void registerCram(CramOpener opener, ReferenceReleaser releaser);

  // "r", or "w" with a compression level ("w6").
  virtual void openFile(const char* mode) = 0;
  virtual int close() = 0;
  virtual void setReference(FAHandle* ref);
  virtual int setOptions(const std::map<std::string, std::string>& options);  // 1: accepted
  // A second, independent reader of the same file sharing the index; null when
  // this handle is not open. It must be deleted before this handle.
  virtual std::unique_ptr<BAMHandle> clone() = 0;
  // Hands `pool` and the block callback to the output stream (BGZF blocks are
  // compressed on the pool; the callback reports where each block ended).
  virtual void setBlockCallback(thread_coop* pool, IOHandle::BlockCallback callback,
                                void* context) = 0;
  virtual std::unique_ptr<FetchState> newFetchState() = 0;
  // Lets the cursors of this reader and of the clones made from it from now
  // on share what they learn of where regions may start, where the format
  // allows it; by default nothing is learnt.
  virtual void learnRegionStarts();
  virtual int readHeader() = 0;
  virtual int writeHeader() = 0;
  virtual int rereadHeader() = 0;
  // Positions the reader on the first record without coordinates; < 0 on failure.
  virtual int seek() = 0;
  // Reads the next record into `b` (allocated when null): > 0 on success, 0 at
  // the end of the file.
  virtual int readRecord(bam1_t*& b) = 0;
  virtual int writeRecord(const bam1_t* b) = 0;
  virtual int64_t tell() = 0;
  virtual int flush() = 0;
  // Takes ownership of the index.
  virtual void setIndex(BamIndexBase* index);
  // Installs a header (freed by the implementation).
  virtual void setHeader(BamHeader* header);
  virtual int eofBlockSize() = 0;
  virtual const char* indexSuffix() = 0;
  virtual int64_t indexedReadCount();
  virtual bool canCountReads();

  // For an input whose index failed to load: throws std::invalid_argument
  // saying that none can be made when the header does not say SO:coordinate;
  // returns otherwise (the load's own error then stands).
  void refuseUnsortedWithoutIndex();

  // The installed header, read first when none is.
  BamHeader* header();
  const std::string& path() const { return path_; }
  const std::string& formatName() const { return formatName_; }
  BamIndexBase* index() const { return index_; }
  Stats& stats() { return stats_; }

 protected:
  BAMHandle(std::string path, std::string formatName);
  BAMHandle(std::unique_ptr<IOHandle> stream, std::string path, std::string formatName);

  std::string path_;
  std::string formatName_;
  BamHeader* header_ = nullptr;
  BamIndexBase* index_ = nullptr;
  int ownsIndex_ = 0;
  FAHandle* reference_ = nullptr;
  std::unique_ptr<IOHandle> stream_;  // handed in at construction; else the path is opened
  Stats stats_;
  Stats* statsSink_ = nullptr;  // a clone adds its counters to its source's
};
