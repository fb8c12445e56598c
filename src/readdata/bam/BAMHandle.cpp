// BAMHandle.cpp: defaults of the aligned-read handle, its cursor's common steps,
// read statistics and the opening of inputs by content.
#include "readdata/bam/BAMHandle.h"

#include "base/errors/ErrorFormatCatalog.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/CoordinateOrder.h"
#include "readdata/record/BamRecord.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace {

// BAMCACHE_DUMPSTAT, read by the first handle constructed.
int statsLevel() {
  static const int level = [] {
    const char* v = std::getenv("BAMCACHE_DUMPSTAT");
    return v ? static_cast<int>(std::strtol(v, nullptr, 10)) : 0;
  }();
  return level;
}

std::mutex& statsMutex() {
  static std::mutex m;
  return m;
}

struct CramHooks {
  BAMHandle::CramOpener opener = nullptr;
  BAMHandle::ReferenceReleaser releaser = nullptr;
};

CramHooks& cramHooks() {
  static CramHooks hooks;
  return hooks;
}

}  // namespace

void BAMHandle::registerCram(CramOpener opener, ReferenceReleaser releaser) {
  cramHooks().opener = opener;
  cramHooks().releaser = releaser;
}

void BAMHandle::releaseReference(FAHandle* reference) {
  if (cramHooks().releaser && reference) cramHooks().releaser(reference);
}

BAMHandle::BAMHandle(std::string path, std::string formatName)
    : path_(std::move(path)), formatName_(std::move(formatName)) {
  statsLevel();
}

BAMHandle::BAMHandle(std::unique_ptr<IOHandle> stream, std::string path, std::string formatName)
    : path_(std::move(path)), formatName_(std::move(formatName)), stream_(std::move(stream)) {
  statsLevel();
}

BAMHandle::~BAMHandle() {
  if (index_ && ownsIndex_) delete index_;
  if (statsLevel() == 0) return;
  if (statsSink_) {
    std::lock_guard<std::mutex> lock(statsMutex());
    statsSink_->queries += stats_.queries;
    statsSink_->chunkSeeks += stats_.chunkSeeks;
    statsSink_->blockSeeks += stats_.blockSeeks;
    statsSink_->recordsRead += stats_.recordsRead;
    statsSink_->skipped += stats_.skipped;
    statsSink_->dropped += stats_.dropped;
    statsSink_->fetched += stats_.fetched;
  } else if (stats_.queries > 0) {
    std::fprintf(stderr, "stat: total %ld/%ld/%ld fills/seeks/fseeks %ld/%ld/%ld/%ld records/skipped/dropped/fetched %s\n",
                 static_cast<long>(stats_.queries), static_cast<long>(stats_.chunkSeeks),
                 static_cast<long>(stats_.blockSeeks), static_cast<long>(stats_.recordsRead),
                 static_cast<long>(stats_.skipped), static_cast<long>(stats_.dropped),
                 static_cast<long>(stats_.fetched), path_.c_str());
  }
}

void BAMHandle::setReference(FAHandle* ref) { reference_ = ref; }

void BAMHandle::learnRegionStarts() {}
int BAMHandle::setOptions(const std::map<std::string, std::string>&) { return 1; }

void BAMHandle::setIndex(BamIndexBase* index) {
  if (index_ && ownsIndex_ && index_ != index) delete index_;
  index_ = index;
  ownsIndex_ = 1;
}

void BAMHandle::setHeader(BamHeader* h) { header_ = h; }
int64_t BAMHandle::indexedReadCount() { return 0; }
bool BAMHandle::canCountReads() { return false; }

BamHeader* BAMHandle::header() {
  if (!header_) readHeader();
  return header_;
}

bool BAMHandle::isCram(const std::string& path) {
  // CRAM files start with "CRAM" and a 26-byte file definition.
  bool cram = false;
  if (std::unique_ptr<IOHandle> probe = openIOHandle(path.c_str(), "r")) {
    char def[26];
    std::size_t got = 0;
    while (got < sizeof def) {
      ssize_t n = probe->read(def + got, sizeof def - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    cram = got == sizeof def && std::memcmp(def, "CRAM", 4) == 0;
    probe->close();
  }
  return cram;
}

std::unique_ptr<BAMHandle> BAMHandle::open(const std::string& path, FAHandle* reference, bool loadIndex) {
  if (isCram(path)) {
    if (!cramHooks().opener)
      throw std::invalid_argument(formatErrorMessage("CRAM input %s is not supported yet\n", path.c_str()));
    return cramHooks().opener(path, reference, loadIndex);
  }

  auto handle = std::make_unique<BAMImpl>(path);
  handle->openFile("r");
  if (loadIndex) {
    auto index = std::make_unique<BamIndex>(path);
    // samtools index cannot place a read beyond what a .bai holds: for a BAM
    // with such a contig, say so rather than send the user to it alone.
    auto advice = [&handle]() -> std::string {
      std::string tooLong;
      try {
        tooLong = baiContigLimitText(handle->header());
      } catch (const std::runtime_error&) {
        // a damaged header: the index error is the first to report
      }
      if (tooLong.empty()) return "";
      return "; " + tooLong + ": samtools index makes one only while no read lies beyond that, else convert the BAM "
             "to CRAM (samtools view -C), whose .crai index holds contigs of any length";
    };
    // The index is sized and checked by the BAM's contigs; a damaged header
    // leaves it unchecked here and fails on its own when read.
    const BamHeader* header = nullptr;
    try {
      header = handle->header();
    } catch (const std::runtime_error&) {
    }
    try {
      index->load(path, advice, header);
    } catch (const std::invalid_argument&) {
      handle->refuseUnsortedWithoutIndex();
      throw;
    }
    index->print(stderr);
    handle->setIndex(index.release());
  }
  return handle;
}

void BAMHandle::refuseUnsortedWithoutIndex() {
  const BamHeader* h = nullptr;
  try {
    h = header();
  } catch (const std::runtime_error&) {
    return;  // a damaged header: the index error is the first to report
  }
  if (!h || headerSaysCoordinateSorted(h->text, h->text_length)) return;
  throw std::invalid_argument(formatErrorMessage(
      "%s file %s has no usable index (%s), and none can be made because it is not sorted by coordinate (its "
      "header has no @HD SO:coordinate); sort it with samtools sort and index it with samtools index\n",
      formatName_.c_str(), path_.c_str(), indexSuffix()));
}

// Cursor steps shared by the formats.

BAMHandle::FetchState::~FetchState() {
  freeBamRecord(held);
  freeBamRecord(current);
}

void BAMHandle::FetchState::query(int, int, int, int) {}
bool BAMHandle::FetchState::seekPays(int, int) const { return false; }
bool BAMHandle::FetchState::nextInRegion() { return false; }

bool BAMHandle::FetchState::readNext() {
  if (handle->readRecord(current) > 0) {
    ++handle->stats().recordsRead;
    return true;
  }
  return false;
}

int BAMHandle::FetchState::compareToRegion(const bam1_t* b) const {
  if (b->tid < 0) return regionTid < 0 ? 0 : 1;
  if (regionTid < 0) return -1;
  if (b->tid != regionTid) return b->tid - regionTid;
  return compareOnContig(b->pos, bamSpanEnd(b));
}

int BAMHandle::FetchState::compareOnContig(int64_t pos, int64_t end) const {
  if (pos >= regionEnd) return 1;
  if (end < regionStart || pos < minStart) return -1;
  return 0;
}

void BAMHandle::FetchState::advance() {
  if (!handle) return;
  if (regionTid < 0) {
    if (readNext() && regionTid < 0) return;
  } else if (nextInRegion()) {
    return;
  }
  reset();
}

void BAMHandle::FetchState::reset() {
  freeBamRecord(held);
  held = nullptr;
  // The last record of a mapped region is kept for a following window; of the
  // unplaced reads nothing follows, so it is freed.
  if (regionTid >= 0) held = current;
  else freeBamRecord(current);
  current = nullptr;
}
