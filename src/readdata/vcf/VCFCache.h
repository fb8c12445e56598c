// VCFCache.h: the windowed reader of an indexed VCF file (.tbi or .idx; plain
// or BGZF): records of one contig at a time, as parsed lines in place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/index/GenomeIndex.h"
#include "readdata/ref/Contig.h"

class FAHandle;
class VCFHeader;
struct VcfLineColumns;

// An engine selects its shard's contig (setContig), moves the window forward
// (advance) and asks for the records overlapping a range (getEvents). Lines
// stay text, split in place into columns, in blocks taken from a per-thread
// pool; a window close to what is loaded is read on sequentially, any other
// one through the index.
//
// A cache and its events belong to the thread that made it. Each thread
// reads through its own copy (made on that thread), which shares the main
// cache's index; the main cache must outlive its copies. Read errors throw
// std::runtime_error naming the file. The header is read and checked whole
// when the cache is made (VcfHeaderCheck.h), and every data line read is
// checked against it (vcfRecordFault, VcfRecordCheck.h, then the owner's
// RecordCheck): a refusal names the file, the line and what is wrong with
// it. A data line where the index lists no contig's data, which no read would
// meet, is refused when the cache is made (GenomeIndex::firstUnlistedLine).
// Settings come once per process from
// MAX_VCF_RECORD_SIZE, VCFCACHE_BLOCKSIZE, VCFCACHE_MINSKIP and
// VCFCACHE_DUMPSTAT.
class VCFCache {
 public:
  // One data line split in place: every column from CHROM to FORMAT ends
  // with a NUL, the sample columns stay one tab-separated text. A missing
  // column reads as the empty text at the line's end. Valid until the window
  // changes.
  struct Event {
    char* line;  // CHROM first
    std::int32_t pos;   // POS - 1
    std::uint32_t end;  // INFO END when present, else pos + length of REF
    std::uint32_t idOffset, refOffset, altOffset, qualOffset, filterOffset, infoOffset,
        formatOffset, sampleOffset;

    // Splits `text` (NUL-terminated, no newline) in place; -1 when it has
    // fewer than three columns.
    static int parse(Event* event, char* text);
    // The same split of a line the record check passed (`length` bytes, its
    // NUL at text[length]), at the tabs the check found: no second search.
    static void place(Event* event, char* text, std::size_t length, const VcfLineColumns& columns);
    // The whole line as split: two events hold the same line exactly when
    // their texts are equal.
    std::string_view text() const;
  };

  // Counters of one cache (a main cache also receives its copies' when
  // VCFCACHE_DUMPSTAT is set).
  struct Statistics {
    std::uint64_t fills = 0, seeks = 0, records = 0, skipped = 0, dropped = 0, fetched = 0;
    std::uint64_t mostBlocks = 0, largestBlock = 0;
  };

  // A check of its own that the owner of a cache makes of each data line it
  // reads, after the format's: what makes the record unusable to it (an
  // INFO value it computes with, say), or the empty text. Called on the
  // thread that reads, with the line split; it must not keep the event.
  using RecordCheck = std::function<std::string(const Event&)>;

  // Opens the file, reads and checks its header and loads its index (never
  // builds one).
  VCFCache(const std::string& path, const GenomeIndex::Param& param);
  explicit VCFCache(const std::string& path);
  // A per-thread copy: same file and index, a stream of its own.
  VCFCache(const VCFCache& main);
  VCFCache& operator=(const VCFCache&) = delete;
  ~VCFCache();

  // Selects a contig (null or one the index lacks: no records).
  void setContig(const char* name);
  // Makes the records overlapping [begin, end) available; a window that
  // starts before the current one resets the cache.
  void advance(std::uint32_t begin, std::uint32_t end);
  // Appends the loaded events with pos < end and end > begin, in file order;
  // for ranges inside the window last passed to advance.
  void getEvents(std::uint32_t begin, std::uint32_t end, std::vector<const Event*>& out);

  // Reads the file's header; the read position stays where it was.
  void readHeader(VCFHeader& header);
  // Reads the header and the first data line into `buffer`, and returns that
  // line parsed (the Event sits at the buffer's start), or null when the
  // file has no data line. The read position stays where it was.
  const Event* readFirstRecord(VCFHeader& header, std::vector<char>& buffer);

  // The index's contigs, with lengths from the header's contig lines where
  // the index has none (main cache only; copies return the list as it is).
  std::vector<Contig> getContigs();
  // Whether the header's contigs agree with the reference's (same length
  // where both know it; with `strict`, also present in it). Prints one line
  // per problem to standard error.
  bool checkHeaderContigs(const VCFHeader& header, const std::vector<Contig>& contigs,
                          const ContigNameIndex& names, bool strict);
  bool checkContigs(const std::vector<Contig>& contigs, const ContigNameIndex& names, bool strict);

  // Sets the owner's check of each record read from now on, by this cache
  // and the copies made of it afterwards.
  void setRecordCheck(RecordCheck check);

  // Gives the cache blocks of its own size: the power of two above `size`,
  // or the default when that is not larger. Only while it holds no block.
  void setCacheBlockSize(std::size_t size);

  const std::string& path() const;
  const Statistics& statistics() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// A cursor over an event's INFO pairs (sample < 0) or its FORMAT keys with
// the values of one sample column. Loop while ordinal >= 0.
struct EventFieldIterator {
  const VCFCache::Event* event;
  int sample;
  int ordinal;         // 1 at the first item; -1 when exhausted
  const char* sampleEnd;
  const char* key;     // not NUL-terminated
  const char* value;   // not NUL-terminated; null for an INFO flag
  int keyLength;
  int valueLength;

  static void init(EventFieldIterator* it, const VCFCache::Event* event, int sample);
  static void next(EventFieldIterator* it);
};

// Whether events[i] repeats, byte for byte, a record before it at its
// position; `events` in file order, as getEvents gives them. The reader keeps
// such a record, as other readers do; what counts records counts it once.
bool repeatsEarlierRecord(const std::vector<const VCFCache::Event*>& events, std::size_t i);

// True without a reference; otherwise opens the file and checks its header's
// contigs against the reference's (VCFCache::checkContigs).
bool checkVcfContigs(FAHandle* reference, const std::string& path, bool strict);
