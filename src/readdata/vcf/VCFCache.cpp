// VCFCache.cpp: the windowed reader of indexed VCF files: settings, text
// blocks and their per-thread pool, and the loading of records into the
// window.
#include "readdata/vcf/VCFCache.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <map>
#include <new>
#include <set>
#include <stdexcept>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/UrlText.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/LineInput.h"
#include "readdata/vcf/VCFHeader.h"
#include "base/text/FieldParse.h"
#include "readdata/vcf/VcfHeaderCheck.h"
#include "readdata/vcf/VcfRecordCheck.h"

namespace {

// Whether the file starts as gzip but not as BGZF (no "BC" extra field in
// the first member, RFC 1952 2.3.1): random access needs BGZF's blocks.
bool isPlainGzip(const std::string& path) {
  std::unique_ptr<IOHandle> raw = openIOHandle(path.c_str(), "r");
  unsigned char h[14] = {};
  if (!raw || raw->read(h, sizeof h) < 4 || h[0] != 0x1f || h[1] != 0x8b) return false;
  return !((h[3] & 4) && h[12] == 'B' && h[13] == 'C');
}

struct Settings {
  std::int32_t maxRecordSize = 16777216;
  std::int32_t blockSize = 16384;
  std::int32_t minSkip = 2000;
  bool dumpStat = false;
};

// A positive decimal with an optional K, M or G (either case), in 32 bits;
// anything else keeps `fallback`.
std::int32_t sizeSetting(const char* name, std::int32_t fallback) {
  const char* v = std::getenv(name);
  if (!v) return fallback;
  char* end;
  long n = std::strtol(v, &end, 10);
  if (end == v || n <= 0) return fallback;
  std::uint32_t scale = 1;
  if (*end) {
    switch (*end) {
      case 'k': case 'K': scale = 1u << 10; break;
      case 'm': case 'M': scale = 1u << 20; break;
      case 'g': case 'G': scale = 1u << 30; break;
      default: return fallback;
    }
    if (end[1] != '\0') return fallback;
  }
  auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(n) * scale);
  return value > 0 ? value : fallback;
}

const Settings& settings() {
  static const Settings s = [] {
    Settings r;
    r.maxRecordSize = sizeSetting("MAX_VCF_RECORD_SIZE", r.maxRecordSize);
    r.blockSize = sizeSetting("VCFCACHE_BLOCKSIZE", r.blockSize);
    r.minSkip = sizeSetting("VCFCACHE_MINSKIP", r.minSkip);
    r.dumpStat = std::getenv("VCFCACHE_DUMPSTAT") != nullptr;
    return r;
  }();
  return s;
}

std::mutex& statsMutex() {
  static std::mutex m;
  return m;
}

std::atomic<std::uint64_t> gDefaultBlocksAllocated{0};

// A head followed by line text; lines are stored back to back, NUL-ended,
// never split across blocks.
struct TextBlock {
  std::uint32_t size;      // allocation size, head included
  std::uint32_t used;      // text bytes in use
  std::uint32_t capacity;  // text bytes available
  std::uint32_t minStart;  // smallest pos of its events
  std::uint32_t maxEnd;    // largest end of its events
  std::uint32_t events;    // events whose text it holds
  TextBlock* next;         // free-list link
  char* text() { return reinterpret_cast<char*>(this + 1); }
  std::uint32_t space() const { return capacity - used; }
  // Empty, holding no event, off the free list.
  void clear() {
    used = 0;
    minStart = 0xFFFFFFFF;
    maxEnd = 0;
    events = 0;
    next = nullptr;
  }
};

TextBlock* newBlock(std::uint32_t size) {
  void* p = std::malloc(size);
  if (!p) throw std::bad_alloc();
  auto* b = static_cast<TextBlock*>(p);
  b->size = size;
  b->capacity = size - static_cast<std::uint32_t>(sizeof(TextBlock));
  b->clear();
  return b;
}

// Blocks of the default size, kept for the life of the thread.
struct BlockPool {
  TextBlock* free = nullptr;
  long count = -1;  // negative until the thread's first cache
  ~BlockPool() {
    while (free) {
      TextBlock* b = free;
      free = b->next;
      std::free(b);
    }
  }
};

thread_local BlockPool tPool;

void initPool() {
  if (tPool.count < 0) tPool.count = 0;
}

TextBlock* takeDefaultBlock() {
  if (TextBlock* b = tPool.free) {
    tPool.free = b->next;
    --tPool.count;
    b->clear();
    return b;
  }
  ++gDefaultBlocksAllocated;
  return newBlock(static_cast<std::uint32_t>(settings().blockSize));
}

void returnBlock(TextBlock* b) {
  if (b->size == static_cast<std::uint32_t>(settings().blockSize)) {
    b->next = tPool.free;
    tPool.free = b;
    ++tPool.count;
  } else {
    std::free(b);
  }
}


}  // namespace

struct VCFCache::State {
  std::string path;
  std::unique_ptr<GenomeIndex> ownedIndex;
  GenomeIndex* index = nullptr;
  std::unique_ptr<IOHandle> stream;
  GenomeIndex::ContigIndex* ci = nullptr;
  std::uint32_t windowBegin = 0;
  std::uint32_t loadedEnd = 0;
  std::deque<Event> events;
  std::deque<TextBlock*> blocks;
  bool sequential = false;
  Statistics stats;
  Statistics* parentStats = nullptr;
  std::uint32_t blockSize = 0;  // own block size; 0: the default
  std::vector<GenomeIndex::Chunk> ranges;
  // What the header says each record holds; shared with the copies.
  std::shared_ptr<const VcfRecordRules> rules = std::make_shared<VcfRecordRules>();
  // The caller's further check of each record, if any; shared with the copies.
  std::shared_ptr<const RecordCheck> check;
  // The check of each line under `rules`, this cache's own.
  std::unique_ptr<VcfRecordChecker> checker = std::make_unique<VcfRecordChecker>(*rules);
  // Where the first data line starts; -1 when the header ends the file.
  std::int64_t dataStart = -1;

  [[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

  // The 1-based number of the line that starts at stream position `at`, or
  // -1 when the file cannot be read again. Lines come through the index, so
  // they are counted from the file's start, on a stream of its own, and
  // only for an error.
  std::int64_t lineNumberAt(std::int64_t at) {
    std::unique_ptr<IOHandle> scan = stream->clone();
    if (!scan || scan->seek(0, SEEK_SET) < 0) return -1;
    std::int64_t number = 1;
    std::string line;
    while (true) {
      const std::int64_t here = scan->seek(0, SEEK_CUR);
      if (here < 0) return -1;
      if (here >= at) return number;
      const int got = vcfline::read(scan.get(), line);
      if (got < 0) return -1;
      if (got == 0) return number;
      ++number;
    }
  }

  // Refuses the data line `text` (tabs intact; null once split) that starts at `at`.
  [[noreturn]] void failRecord(std::int64_t at, const char* text, const std::string& fault) {
    const std::int64_t number = lineNumberAt(at);
    if (number < 0)
      fail(formatErrorMessage("Malformed record in vcf file %s: %s: %.200s\n", path.c_str(), fault.c_str(),
                              text ? text : ""));
    fail(formatErrorMessage("Malformed record at line %lld of vcf file %s: %s\n", static_cast<long long>(number),
                            path.c_str(), fault.c_str()));
  }

  [[noreturn]] void failTruncated(std::int64_t at) {
    const std::int64_t number = lineNumberAt(at);
    if (number < 0) fail(formatErrorMessage("Truncated vcf file %s\n", path.c_str()));
    fail(formatErrorMessage("Truncated vcf file %s at line %lld\n", path.c_str(), static_cast<long long>(number)));
  }

  [[noreturn]] void failUnsorted(std::int64_t at) {
    const std::int64_t number = lineNumberAt(at);
    if (number < 0) fail(formatErrorMessage("Unsorted vcf file %s\n", path.c_str()));
    fail(formatErrorMessage("Unsorted vcf file %s at line %lld\n", path.c_str(), static_cast<long long>(number)));
  }

  // Reads and checks the header lines, and keeps the rules they set for the
  // records; the read position is left anywhere. The header is read whole
  // here, at start-up, so that a damaged one is refused before any output.
  void readHeaderRules() {
    if (stream->seek(0, SEEK_SET) < 0)
      fail(formatErrorMessage("Failed to read vcf file %s, %s\n", path.c_str(), readErrorText(*stream).c_str()));
    VcfHeaderCheck headerCheck;
    std::string line;
    int got = 0;
    long long number = 0;
    std::int64_t lineStart;
    while ((lineStart = tell()) >= 0 && (got = vcfline::read(stream.get(), line)) > 0 && line[0] == '#') {
      ++number;
      if (line.back() == '\n') line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string fault = headerCheck.add(line);
      if (!fault.empty())
        fail(formatErrorMessage("Malformed header at line %lld of vcf file %s: %s\n", number, path.c_str(),
                                fault.c_str()));
    }
    if (lineStart < 0 || got < 0)
      fail(formatErrorMessage("Failed to read vcf file %s, %s\n", path.c_str(), readErrorText(*stream).c_str()));
    dataStart = got > 0 ? lineStart : -1;
    if (const std::string fault = headerCheck.finish(); !fault.empty())
      fail(formatErrorMessage("Malformed header of vcf file %s: %s\n", path.c_str(), fault.c_str()));
    setRules(std::make_shared<const VcfRecordRules>(headerCheck.rules()));
  }

  void setRules(std::shared_ptr<const VcfRecordRules> r) {
    checker = std::make_unique<VcfRecordChecker>(*r);
    rules = std::move(r);
  }

  // Checks the data line `line` (`length` bytes with its NUL, which ended
  // the line in place of its newline) and splits it into `event` where the
  // check found its columns, as Event::parse would; the fault, or the empty
  // text.
  std::string splitRecord(char* line, std::size_t length, Event& event) {
    VcfLineColumns columns;
    std::string fault = checker->fault(line, length - 1, &columns);
    if (fault.empty()) Event::place(&event, line, length - 1, columns);
    return fault;
  }

  std::uint32_t currentBlockSize() const {
    return blockSize ? blockSize : static_cast<std::uint32_t>(settings().blockSize);
  }

  TextBlock* takeBlock() {
    if (blockSize == 0) return takeDefaultBlock();
    stats.largestBlock = std::max<std::uint64_t>(stats.largestBlock, blockSize);
    return newBlock(blockSize);
  }

  void releaseBlocks() {
    stats.mostBlocks = std::max<std::uint64_t>(stats.mostBlocks, blocks.size());
    for (TextBlock* b : blocks) returnBlock(b);
    blocks.clear();
    for (const Event& e : events)
      if (e.pos >= static_cast<std::int64_t>(loadedEnd)) ++stats.dropped;
    events.clear();
  }

  std::int64_t tell() { return stream->seek(0, SEEK_CUR); }

  void seekTo(std::int64_t offset) {
    if (stream->seek(offset, SEEK_SET) < 0) failIndexedRead();
    ++stats.seeks;
  }

  // Reading fails at a place the index chose: as often as damage, the index
  // was made for an earlier version of the file (before it was sorted or
  // rewritten), and only making it again helps.
  [[noreturn]] void failIndexedRead() {
    fail(formatErrorMessage("Failed to read vcf file %s, %s: the file is damaged or its index was made for an "
                            "earlier version of it; sort and index it again (bcftools sort -Oz, tabix -p vcf)\n",
                            path.c_str(), readErrorText(*stream).c_str()));
  }

  // Refuses the file when a data line lies where its index reaches no
  // contig's data, which no read would ever meet (tabix leaves out a line
  // whose POS it cannot read, a file's only record too): refused as a
  // malformed record when the check refuses it, else as a record of a file
  // changed after it was indexed. Lines before and between the contigs'
  // data are read only where the index leaves room for them, and the end
  // of the last contig's is looked at once.
  void refuseUnlistedLines() {
    if (dataStart < 0) return;
    std::string line;
    std::int64_t listedFrom = -1;
    const std::int64_t at =
        index->firstUnlistedLine(*stream, hasGzExtension(path.c_str()), dataStart, '#', line, &listedFrom);
    if (at == -1) return;
    if (at < 0) failIndexedRead();
    // The records a read of its contig meets first are checked first: the
    // refusal names the file's first bad line.
    if (listedFrom >= 0 && listedFrom < at) {
      std::string record;
      if (stream->seek(listedFrom, SEEK_SET) < 0) failIndexedRead();
      for (std::int64_t here = listedFrom; here >= 0 && here < at; here = tell()) {
        if (vcfline::read(stream.get(), record) <= 0) failIndexedRead();
        while (!record.empty() && record.back() == '\n') record.pop_back();
        if (record.empty() || record[0] == '#') continue;
        if (const std::string fault = checker->fault(record.data(), record.size()); !fault.empty())
          failRecord(here, record.c_str(), fault);
      }
    }
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (const std::string fault = checker->fault(line.data(), line.size()); !fault.empty())
      failRecord(at, line.c_str(), fault);
    const std::int64_t number = lineNumberAt(at);
    if (number < 0)
      fail(formatErrorMessage("A record of vcf file %s lies where its index lists none: the file was changed after "
                              "it was indexed; index it again: %.200s\n",
                              path.c_str(), line.c_str()));
    fail(formatErrorMessage("The record at line %lld of vcf file %s lies where its index lists none: the file was "
                            "changed after it was indexed; index it again\n",
                            static_cast<long long>(number), path.c_str()));
  }

  void fill(std::uint32_t begin, std::uint32_t end, std::uint32_t previousEnd);
  // Refuses the file when the line after the read position is a record of
  // the contig that starts before `last`; the position is kept.
  void checkNextStartsAfter(std::uint32_t last);
};

VCFCache::VCFCache(const std::string& path, const GenomeIndex::Param& param)
    : s_(std::make_unique<State>()) {
  s_->path = path;
  (void)settings();
  initPool();
  s_->stream = openIOHandleGz(path.c_str(), "r");
  if (!s_->stream)
    s_->fail(formatErrorMessage("Failed to open vcf file %s: %s\n", path.c_str(), openFailureText(path).c_str()));
  char head[1024];
  ssize_t n = s_->stream->read(head, sizeof head - 1);
  if (n < 0 && isPlainGzip(path))
    s_->fail(formatErrorMessage("vcf file %s is not BGZF-compressed (plain gzip?): recompress it with bgzip and "
                                "index it with tabix\n",
                                path.c_str()));
  if (n < 0)
    s_->fail(formatErrorMessage("Failed to read vcf file %s: %s\n", path.c_str(),
                                readErrorText(*s_->stream).c_str()));
  if (n == 0) s_->fail(formatErrorMessage("Empty vcf file %s\n", path.c_str()));
  head[n] = '\0';
  int major, minor;
  if (std::sscanf(head, "##fileformat=VCFv%d.%d", &major, &minor) != 2)
    s_->fail(formatErrorMessage("Unrecognized format for vcf file %s\n", path.c_str()));
  if (major != 4)
    s_->fail(formatErrorMessage("Unsupported format v%d.%d for vcf file %s\n", major, minor,
                                path.c_str()));
  // Without either index the loader's complaint about the one it tried says
  // little: say what is needed.
  if (!openIOHandle(pathWithSuffix(path, ".tbi").c_str(), "r") &&
      !openIOHandle(pathWithSuffix(path, ".idx").c_str(), "r"))
    s_->fail(formatErrorMessage("Failed to load index for %s: a .tbi or .idx index is needed beside it; "
                                "compress the file with bgzip and index it with tabix\n",
                                path.c_str()));
  s_->readHeaderRules();
  s_->ownedIndex = GenomeIndex::create(path, param);
  if (!s_->ownedIndex->load(path))
    s_->fail(formatErrorMessage("Failed to load index for %s\n", path.c_str()));
  s_->index = s_->ownedIndex.get();
  s_->refuseUnlistedLines();
}

VCFCache::VCFCache(const std::string& path) : VCFCache(path, GenomeIndex::Param{}) {}

VCFCache::VCFCache(const VCFCache& main) : s_(std::make_unique<State>()) {
  s_->path = main.s_->path;
  s_->blockSize = main.s_->blockSize;
  s_->setRules(main.s_->rules);
  s_->check = main.s_->check;
  s_->index = main.s_->index;
  s_->parentStats = &main.s_->stats;
  initPool();
  s_->stream = main.s_->stream->clone();
  if (!s_->stream)
    s_->fail(formatErrorMessage("Failed to open vcf file %s: %s\n", s_->path.c_str(),
                                main.s_->stream->error_text()));
}

VCFCache::~VCFCache() {
  if (s_->ci) {
    s_->releaseBlocks();
    s_->index->releaseContigIndex(s_->ci);
    s_->ci = nullptr;
  }
  s_->stream.reset();
  if (!settings().dumpStat) return;
  std::lock_guard<std::mutex> lock(statsMutex());
  Statistics& st = s_->stats;
  if (Statistics* p = s_->parentStats) {
    p->fills += st.fills;
    p->seeks += st.seeks;
    p->records += st.records;
    p->skipped += st.skipped;
    p->dropped += st.dropped;
    p->fetched += st.fetched;
    p->mostBlocks = std::max(p->mostBlocks, st.mostBlocks);
    p->largestBlock = std::max(p->largestBlock, st.largestBlock);
    return;
  }
  st.largestBlock = std::max<std::uint64_t>(st.largestBlock, static_cast<std::uint64_t>(settings().blockSize));
  std::fprintf(stderr,
               "stat: %lu/%lu fills/seeks %lu/%lu/%lu/%lu records/skipped/dropped/fetched "
               "%lu/%lu/%lu cbs/cbn/cbz %s\n",
               static_cast<unsigned long>(st.fills), static_cast<unsigned long>(st.seeks),
               static_cast<unsigned long>(st.records), static_cast<unsigned long>(st.skipped),
               static_cast<unsigned long>(st.dropped), static_cast<unsigned long>(st.fetched),
               static_cast<unsigned long>(st.largestBlock), static_cast<unsigned long>(st.mostBlocks),
               static_cast<unsigned long>(gDefaultBlocksAllocated.load()), s_->path.c_str());
}

const std::string& VCFCache::path() const { return s_->path; }

const VCFCache::Statistics& VCFCache::statistics() const { return s_->stats; }

void VCFCache::setRecordCheck(RecordCheck check) {
  s_->check = check ? std::make_shared<const RecordCheck>(std::move(check)) : nullptr;
}

void VCFCache::setCacheBlockSize(std::size_t size) {
  std::size_t p = 1;
  while (p <= size) p <<= 1;
  s_->blockSize = p > static_cast<std::size_t>(settings().blockSize) && p <= 0x80000000u
                      ? static_cast<std::uint32_t>(p)
                      : 0;
}

void VCFCache::setContig(const char* name) {
  GenomeIndex::ContigIndex* found = name ? s_->index->getContigIndex(name) : nullptr;
  if (found == s_->ci) {
    if (found) s_->index->releaseContigIndex(found);
    return;
  }
  s_->releaseBlocks();
  s_->loadedEnd = 0;
  s_->windowBegin = 0;
  s_->sequential = false;
  GenomeIndex::ContigIndex* previous = s_->ci;
  s_->ci = found;
  if (previous) s_->index->releaseContigIndex(previous);
}

void VCFCache::advance(std::uint32_t begin, std::uint32_t end) {
  State& s = *s_;
  if (begin < s.windowBegin) {
    s.releaseBlocks();
    s.windowBegin = begin;
    s.loadedEnd = 0;
    s.sequential = false;
    if (end == 0) return;
    s.fill(begin, end, 0);
  } else {
    if (begin > s.windowBegin) {
      s.stats.mostBlocks = std::max<std::uint64_t>(s.stats.mostBlocks, s.blocks.size());
      // Whole blocks go, and with them exactly the events whose text they
      // held: no event is ever left pointing into freed text.
      std::size_t freed = 0;
      while (!s.blocks.empty() && s.blocks.front()->maxEnd <= begin) {
        freed += s.blocks.front()->events;
        returnBlock(s.blocks.front());
        s.blocks.pop_front();
      }
      s.events.erase(s.events.begin(), s.events.begin() + static_cast<std::ptrdiff_t>(freed));
      s.windowBegin = begin;
    }
    if (s.loadedEnd >= end) return;
    if (s.loadedEnd != 0 && begin < s.loadedEnd + static_cast<std::uint32_t>(settings().minSkip))
      begin = s.loadedEnd;
    s.fill(begin, end, s.loadedEnd);
  }
  std::uint32_t last = s.events.empty() ? end : static_cast<std::uint32_t>(std::max(s.events.back().pos, 0));
  s.loadedEnd = std::max(end, last);
}

void VCFCache::State::fill(std::uint32_t begin, std::uint32_t end, std::uint32_t previousEnd) {
  if (!ci) return;
  ++stats.fills;
  std::int64_t position = tell();
  if (sequential && begin == previousEnd) {
    ranges.assign(1, {position, ci->endOffset()});
  } else {
    sequential = false;
    releaseBlocks();
    ranges.clear();
    if (!ci->query(begin, end, ranges) || ranges.empty()) return;
    seekTo(ranges[0].first);
    position = ranges[0].first;
  }
  if (begin >= end) return;

  // The target is the last block while it has room, else a new one that
  // joins the queue when it is replaced or the fill ends.
  TextBlock* target;
  bool queued;
  if (!blocks.empty() && blocks.back()->space() > 1) {
    target = blocks.back();
    queued = true;
  } else {
    target = takeBlock();
    queued = false;
  }
  auto settle = [&] {
    if (queued) return;
    if (target->used > 0 || target->events > 0)
      blocks.push_back(target);
    else
      returnBlock(target);
    queued = true;
  };

  try {
    std::size_t range = 0;
    std::uint32_t reach = begin;
    std::uint32_t partial = 0;  // bytes of an unfinished line held at target->used
    std::int64_t lineStart = position;
    while (reach < end) {
      if (partial == 0) {
        lineStart = tell();
        if (lineStart >= ranges[range].second) {
          while (range < ranges.size() && ranges[range].second <= lineStart) ++range;
          if (range == ranges.size()) break;
          if (lineStart < ranges[range].first) {
            seekTo(ranges[range].first);
            lineStart = ranges[range].first;
          }
        }
      }
      std::uint32_t room = target->space() - partial;
      char* at = target->text() + target->used + partial;
      ssize_t n = room > 1 ? stream->read_until(at, room - 1, '\n') : 0;
      if (n < 0) failIndexedRead();
      if (n == 0 && room > 1) {
        if (partial > 0) failTruncated(lineStart);
        break;
      }
      partial += static_cast<std::uint32_t>(n);
      char* line = target->text() + target->used;
      if (n == 0 || line[partial - 1] != '\n') {
        if (static_cast<std::uint32_t>(n) < room - 1 && room > 1) failTruncated(lineStart);
        // The line does not fit: it moves to a new block, one of twice the
        // size when it is alone in this one.
        std::uint32_t size = currentBlockSize();
        const bool alone = target->used == 0;
        if (alone) {
          const auto max = static_cast<std::uint32_t>(settings().maxRecordSize);
          if (size >= max)
            fail(formatErrorMessage("Cannot handle vcf lines longer than %d in file %s\n",
                                    static_cast<int>(partial), path.c_str()));
          blockSize = std::min(size * 2, max);
        }
        TextBlock* next = takeBlock();
        std::memcpy(next->text(), line, partial);
        if (!queued) {
          if (alone && target->events == 0)
            returnBlock(target);
          else
            blocks.push_back(target);
        } else if (alone && target->events == 0) {
          blocks.pop_back();
          returnBlock(target);
        }
        target = next;
        queued = false;
        continue;
      }
      line[partial - 1] = '\0';
      const std::uint32_t length = partial;
      partial = 0;
      if (line[0] == '#') continue;  // its space is reused
      ++stats.records;
      Event event;
      if (const std::string fault = splitRecord(line, length, event); !fault.empty())
        failRecord(lineStart, line, fault);
      if (check)
        if (const std::string fault = (*check)(event); !fault.empty()) failRecord(lineStart, nullptr, fault);
      if (ci->name() != event.line) fail(formatErrorMessage("Corrupted index for %s\n", path.c_str()));
      // POS 0 (a telomere) gives pos -1: it counts as the contig's start.
      const auto pos = static_cast<std::uint32_t>(std::max(event.pos, 0));
      if (!sequential) {
        if (pos >= end) {
          ++stats.dropped;
          break;
        }
        // From the first record that starts before the end, read on to the
        // end of the window instead of following the index's ranges.
        ranges.assign(1, {lineStart, ci->endOffset()});
        range = 0;
        sequential = true;
        reach = pos;
      } else {
        // Read on in file order, every record starts at or after the one
        // before (or, first in a fill that continues the last, at or after
        // that fill's end, which its last record passed).
        if (pos < reach) failUnsorted(lineStart);
        reach = pos;
      }
      if (event.end <= windowBegin) {
        ++stats.skipped;
        continue;
      }
      target->minStart = std::min(target->minStart, pos);
      target->maxEnd = std::max(target->maxEnd, event.end);
      ++target->events;
      events.push_back(event);
      target->used += length;
    }
    // The record that ended the fill lies beyond the window, and the windows
    // up to it will not read the file: one out of order after it would hide
    // every record it passed.
    if (sequential && reach >= end) checkNextStartsAfter(reach);
  } catch (...) {
    settle();
    throw;
  }
  settle();
}

void VCFCache::State::checkNextStartsAfter(std::uint32_t last) {
  const std::int64_t at = tell();
  std::string line;
  const int got = vcfline::read(stream.get(), line);
  if (got < 0) failIndexedRead();
  const std::size_t tab = line.find('\t');
  if (got > 0 && tab != std::string::npos && line.compare(0, tab, ci->name()) == 0) {
    // As fill places it: POS 0 (a telomere) counts as the contig's start. A
    // malformed POS is left for the fill that reads the line to report.
    char* posEnd = nullptr;
    const long long position = std::max(std::strtoll(line.c_str() + tab + 1, &posEnd, 10) - 1, 0LL);
    if (*posEnd == '\t' && position < static_cast<long long>(last)) failUnsorted(at);
  }
  if (stream->seek(at, SEEK_SET) < 0) failIndexedRead();
}

void VCFCache::getEvents(std::uint32_t begin, std::uint32_t end, std::vector<const Event*>& out) {
  for (const Event& e : s_->events) {
    if (e.pos >= static_cast<std::int64_t>(end)) break;
    if (e.end > begin) {
      out.push_back(&e);
      ++s_->stats.fetched;
    }
  }
}

void VCFCache::readHeader(VCFHeader& header) {
  std::int64_t position = s_->tell();
  if (s_->stream->seek(0, SEEK_SET) >= 0) header.read(s_->stream.get());
  (void)s_->stream->seek(position, SEEK_SET);
}

const VCFCache::Event* VCFCache::readFirstRecord(VCFHeader& header, std::vector<char>& buffer) {
  State& s = *s_;
  const std::int64_t position = s.tell();
  struct Restore {
    State& s;
    std::int64_t position;
    ~Restore() { (void)s.stream->seek(position, SEEK_SET); }
  } restore{s, position};
  if (s.stream->seek(0, SEEK_SET) < 0)
    s.fail(formatErrorMessage("Failed to read vcf file %s, %s\n", s.path.c_str(), readErrorText(*s.stream).c_str()));
  header.read(s.stream.get());
  std::int64_t lineStart = s.tell();
  constexpr std::size_t kRoom = (sizeof(Event) + 15) / 16 * 16;
  const auto max = static_cast<std::size_t>(settings().maxRecordSize);
  std::size_t size = static_cast<std::size_t>(settings().blockSize);
  while (true) {
    buffer.resize(std::max(size, kRoom + 2));
    std::size_t space = buffer.size() - kRoom;
    char* line = buffer.data() + kRoom;
    ssize_t n = s.stream->read_until(line, space - 1, '\n');
    if (n < 0)
      s.fail(formatErrorMessage("Failed to read vcf file %s, %s\n", s.path.c_str(), readErrorText(*s.stream).c_str()));
    if (n == 0) return nullptr;
    if (line[n - 1] == '\n') {
      line[n - 1] = '\0';
      if (line[0] == '#') {
        lineStart = s.tell();
        continue;
      }
      auto* event = reinterpret_cast<Event*>(buffer.data());
      if (const std::string fault = s.splitRecord(line, static_cast<std::size_t>(n), *event); !fault.empty())
        s.failRecord(lineStart, line, fault);
      if (s.check)
        if (const std::string fault = (*s.check)(*event); !fault.empty()) s.failRecord(lineStart, nullptr, fault);
      return event;
    }
    if (static_cast<std::size_t>(n) < space - 1) s.failTruncated(lineStart);
    if (size >= max)
      s.fail(formatErrorMessage("Cannot handle vcf lines longer than %ld in file %s\n",
                                static_cast<long>(space), s.path.c_str()));
    size = std::min(size * 2, max);
    if (s.stream->seek(lineStart, SEEK_SET) < 0)
      s.fail(formatErrorMessage("Failed to read vcf file %s, %s\n", s.path.c_str(), readErrorText(*s.stream).c_str()));
  }
}

namespace {

// The header's contig group that best matches the index's contigs: the only
// one, else the first with the most names in the index's list (the first
// group when none has any); null without groups.
const std::vector<Contig>* bestContigGroup(const std::vector<Contig>& contigs,
                                           const std::map<std::string, std::vector<Contig>>& groups) {
  if (groups.empty()) return nullptr;
  if (groups.size() == 1) return &groups.begin()->second;
  std::set<std::string> names;
  for (const Contig& c : contigs) names.insert(c.name);
  const std::vector<Contig>* best = &groups.begin()->second;
  std::size_t bestScore = 0;
  for (const auto& [assembly, group] : groups) {
    std::size_t score = 0;
    for (const Contig& c : group) score += names.count(c.name);
    if (score > bestScore) {
      best = &group;
      bestScore = score;
    }
  }
  return best;
}

}  // namespace

std::vector<Contig> VCFCache::getContigs() {
  std::vector<Contig> contigs = s_->index->contigs();
  if (!s_->ownedIndex || contigs.empty() || contigs[0].end != 0) return contigs;
  VCFHeader header;
  readHeader(header);
  const std::map<std::string, std::vector<Contig>> groups = header.getContigs();
  std::map<std::string, std::uint32_t> lengths;
  if (const std::vector<Contig>* group = bestContigGroup(contigs, groups))
    for (const Contig& c : *group) lengths[c.name] = c.end;
  for (Contig& c : contigs) {
    auto it = lengths.find(c.name);
    if (it != lengths.end()) c.end = it->second;
  }
  s_->index->setContigs(contigs);
  return s_->index->contigs();
}

bool VCFCache::checkHeaderContigs(const VCFHeader& header, const std::vector<Contig>& contigs,
                                  const ContigNameIndex& names, bool strict) {
  const std::map<std::string, std::vector<Contig>> groups = header.getContigs();
  const std::vector<Contig>* group = bestContigGroup(s_->index->contigs(), groups);
  if (!group || group->empty()) return true;
  bool failed = false;
  int matched = 0;
  for (const Contig& c : *group) {
    auto it = names.find(c.name);
    if (it == names.end()) {
      if (strict) {
        std::fprintf(stderr, "Contig %s from the vcf file %s is not present in the reference\n",
                     c.name, maskUrlSecrets(s_->path).c_str());
        failed = true;
      }
      continue;
    }
    const Contig& ref = contigs[static_cast<std::size_t>(it->second)];
    if (c.end == VCFHeader::kUnknownLength || (c.start == ref.start && c.end == ref.end)) {
      ++matched;
    } else {
      std::fprintf(stderr, "Contig %s has a different size in the vcf file %s than in the reference\n",
                   c.name, maskUrlSecrets(s_->path).c_str());
      failed = true;
    }
  }
  if (matched == 0)
    std::fprintf(stderr, "Warning: Contigs in the vcf file %s do not match any contigs in the reference\n",
                 maskUrlSecrets(s_->path).c_str());
  return !failed;
}

bool VCFCache::checkContigs(const std::vector<Contig>& contigs, const ContigNameIndex& names,
                            bool strict) {
  VCFHeader header;
  readHeader(header);
  return checkHeaderContigs(header, contigs, names, strict);
}

bool checkVcfContigs(FAHandle* reference, const std::string& path, bool strict) {
  if (!reference) return true;
  VCFCache cache(path);
  std::vector<Contig> contigs;
  ContigNameIndex names;
  reference->getContigs(contigs, names);
  return cache.checkContigs(contigs, names, strict);
}
