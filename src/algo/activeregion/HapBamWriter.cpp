// HapBamWriter.cpp: the pending heap of an engine's haplotype BAM part and
// the merge of the parts into the final, indexed file.
#include "algo/activeregion/HapBamWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

#include "base/files/RunFiles.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/header/OutputHeader.h"
#include "readdata/reads/ReadWriter.h"
#include "readdata/record/BamRecord.h"

namespace activeregion {

namespace {

// The records of a region lie within its reference haplotype's span, which
// reaches at most 100 bases beyond its active region on either side; active
// regions follow each other without overlap. So a region merged later has
// no record before (the end of any earlier region) - 2 * 100.
constexpr std::int64_t kRegionReach = 200;

// The deflate level of a partial file.
constexpr int kPartCompression = 0;

// The region start and end of the record's ZH tag.
void regionOf(const bam1_t* b, std::uint32_t& start, std::uint32_t& end) {
  const std::uint8_t* tag = findAuxTag(b, "ZH");
  if (tag == nullptr) throw std::logic_error("tagAI");
  const char* text = auxToString(tag);
  if (text == nullptr) throw std::logic_error("aiStr");
  if (*text != 'A') throw std::logic_error("*aiStr == 'A'");
  if (!parseRegionTag(text, start, end)) throw std::logic_error("*aiStr == 'A'");
}

}  // namespace

bool parseRegionTag(const char* text, std::uint32_t& start, std::uint32_t& end) {
  if (text == nullptr || *text != 'A') return false;
  char* after = nullptr;
  start = static_cast<std::uint32_t>(std::strtoul(text + 1, &after, 10));
  if (after == text + 1) return false;
  const char* sep = std::strchr(text, '_');
  if (sep == nullptr) return false;
  end = static_cast<std::uint32_t>(std::strtoul(sep + 1, nullptr, 10));
  return true;
}

HapBamWriter::HapBamWriter(const InputHeaderSet& inputs, OutputHeader& header, const Options& options)
    : options_(options) {
  header.readGroupLines = inputs.readGroupLines();
  header_ = header.build();
  description_ = std::make_unique<OutputHeader>(header);
}

void HapBamWriter::describePart(const std::string& description) {
  if (partial_ || writer_) throw std::logic_error("describePart");
  description_->partDescription = description;
  BamHeader* rebuilt = description_->build();
  freeBamHeader(header_);
  std::free(header_);
  header_ = rebuilt;
}

HapBamWriter::HapBamWriter(const HapBamWriter& algorithm)
    : header_(algorithm.header_), options_(algorithm.options_), partial_(true) {
  // A part is read back once by the merge, which writes every record again
  // at the output's own level, then deleted: deflating it only costs time.
  options_["bam_compression"] = std::to_string(kPartCompression);
}

HapBamWriter::~HapBamWriter() {
  for (Pending& p : pending_) freeBamRecord(p.record);
  // An open file was abandoned: the BAM writer removes it.
  writer_.reset();
  if (!partial_ && header_ != nullptr) {
    freeBamHeader(header_);
    std::free(header_);
  }
}

const std::string& HapBamWriter::path() const {
  static const std::string kNone;
  return writer_ ? writer_->currentPath() : kNone;
}

void HapBamWriter::open(const std::string& path, thread_coop* pool) {
  writer_ = ReadWriter::create(path, nullptr, options_, "bam");
  if (partial_) {
    writer_->open(path.c_str(), header_, 1, 0);
  } else {
    writer_->open(path.c_str(), header_, 1, 1);
    if (pool != nullptr) writer_->setThreadPool(pool);
  }
  previousRegions_.clear();
  reachEnd_ = 0;
}

bool HapBamWriter::before(const Pending& x, const Pending& y) {
  const bam1_t* a = x.record;
  const bam1_t* b = y.record;
  if (a->tid != b->tid) return a->tid < b->tid;
  if (a->pos != b->pos) return a->pos < b->pos;
  const bool ra = (a->flag & 0x10) != 0, rb = (b->flag & 0x10) != 0;
  if (ra != rb) return rb;
  if (int c = std::strcmp(bamName(a), bamName(b))) return c < 0;
  if (flagAsRead(a->flag) != flagAsRead(b->flag)) return flagAsRead(a->flag) < flagAsRead(b->flag);
  if (a->mapq != b->mapq) return a->mapq < b->mapq;
  if (a->mate_tid != b->mate_tid) return a->mate_tid < b->mate_tid;
  if (a->mate_pos != b->mate_pos) return a->mate_pos < b->mate_pos;
  if (a->tlen != b->tlen) return a->tlen < b->tlen;
  return x.sequence < y.sequence;
}

void HapBamWriter::push(bam1_t* record) {
  pending_.push_back({record, sequence_++});
  std::size_t i = pending_.size() - 1;
  while (i > 0) {
    const std::size_t parent = (i - 1) / 2;
    if (!before(pending_[i], pending_[parent])) break;
    std::swap(pending_[i], pending_[parent]);
    i = parent;
  }
}

bam1_t* HapBamWriter::pop() {
  bam1_t* top = pending_.front().record;
  pending_.front() = pending_.back();
  pending_.pop_back();
  const std::size_t n = pending_.size();
  std::size_t i = 0;
  for (;;) {
    std::size_t least = i;
    const std::size_t l = 2 * i + 1, r = l + 1;
    if (l < n && before(pending_[l], pending_[least])) least = l;
    if (r < n && before(pending_[r], pending_[least])) least = r;
    if (least == i) break;
    std::swap(pending_[i], pending_[least]);
    i = least;
  }
  return top;
}

void HapBamWriter::add(bam1_t* record) { push(record); }

void HapBamWriter::writeTop(std::int64_t position, std::int32_t contig, bool anyContig) {
  while (!pending_.empty()) {
    const bam1_t* top = pending_.front().record;
    if (!anyContig && top->tid == contig && top->pos >= position) break;
    BamRecordPtr record(pop());
    writer_->write(record.get());
  }
}

void HapBamWriter::flushBefore(std::int64_t position) {
  if (writer_ == nullptr) throw std::logic_error("writer != nullptr");
  while (!pending_.empty() && pending_.front().record->pos < position) {
    BamRecordPtr record(pop());
    writer_->write(record.get());
  }
}

void HapBamWriter::merge(const std::string& partPath) {
  if (writer_ == nullptr) throw std::logic_error("writer != nullptr");
  {
    std::unique_ptr<BAMHandle> input = BAMHandle::open(partPath, nullptr, false);
    input->readHeader();
    bam1_t* raw = nullptr;
    std::set<Region> regions;
    try {
      while (input->readRecord(raw) > 0) {
        std::uint32_t start = 0, end = 0;
        regionOf(raw, start, end);
        const Region region{raw->tid, start, end};
        regions.insert(region);
        // A region the previous part wrote too is written once. Regions of
        // neighbouring parts may overlap without being the same region, so
        // a record goes only when its whole region was there.
        if (previousRegions_.count(region) != 0) continue;
        // The parts are each in order, but the last regions of one part may
        // reach past the first records of the next: records wait in the
        // heap until nothing merged later can precede them.
        if (!pending_.empty() && pending_.front().record->tid != raw->tid) {
          writeTop(0, 0, true);
          reachEnd_ = 0;
        }
        reachEnd_ = std::max<std::int64_t>(reachEnd_, end);
        const std::int64_t safe = std::min<std::int64_t>(raw->pos, reachEnd_ - kRegionReach);
        push(cloneBamRecord(raw));
        writeTop(safe, raw->tid, false);
      }
    } catch (...) {
      freeBamRecord(raw);
      throw;
    }
    freeBamRecord(raw);
    // An empty part changes nothing.
    if (!regions.empty()) previousRegions_ = std::move(regions);
    input->close();
  }
  runFiles().removeOwnFile(partPath);
}

void HapBamWriter::close() {
  if (writer_ == nullptr) throw std::logic_error("writer != nullptr");
  if (partial_) flushBefore(std::numeric_limits<std::int32_t>::max());
  writeTop(0, 0, true);
  std::unique_ptr<ReadWriter> writer = std::move(writer_);
  writer->close();
}

}  // namespace activeregion
