// BAMImplFetchState.cpp: the indexed region cursor over a BAM file.
#include "readdata/bam/BAMImpl.h"

#include "base/errors/ErrorFormatCatalog.h"
#include "readdata/stream/BGZFHandle.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/record/BamRecord.h"
#include "readdata/bam/RegionSeekHints.h"

#include <cstdio>
#include <stdexcept>

BAMImpl::FetchState::~FetchState() = default;

void BAMImpl::FetchState::query(int tid, int start, int end, int minimum) {
  auto* bai = dynamic_cast<BamIndex*>(handle->index());
  if (!bai) throw std::runtime_error(formatErrorMessage("Index not loaded for BAM file %s\n", handle->path().c_str()));
  ++handle->stats().queries;

  if (tid < 0) {
    hintFresh_ = hintValid_ = false;
    bool seekNeeded = regionTid >= 0;
    regionTid = tid;
    regionStart = start;
    regionEnd = end;
    minStart = 0;
    chunkIndex = -1;
    if (seekNeeded) {
      freeBamRecord(held);
      held = nullptr;
      atEof = false;
      unplacedRead_ = 0;
      countingUnplaced_ = true;
      const bool failed = handle->seek() < 0;
      if (failed && impl()->stream()->innerFailed())
        throw std::runtime_error(formatErrorMessage("Failed to read %s: %s\n", handle->path().c_str(),
                                                    impl()->stream()->error_text()));
      if (failed)
        throw std::runtime_error(formatErrorMessage(
            "Cannot skip to unmapped reads for BAM file %s: %s; check the file with samtools quickcheck, and "
            "index it again if it is whole\n",
            handle->path().c_str(), impl()->seekFailure().c_str()));
      if (!readNext()) reset();
    }
    return;
  }

  if (tid == regionTid && regionEnd == minimum && minimum == start && lastOffset > 0) {
    // The window follows the last one: read on from where it stopped.
    chunks.assign(1, {static_cast<uint64_t>(lastOffset), ~uint64_t{0}});
    regionStart = start;
    regionEnd = end;
    minStart = minimum;
    chunkIndex = -1;
    // Nothing after the last window: the held record is the first candidate, or
    // the file ended. After a jump the records in between are read again from
    // lastOffset.
    int c = held && !jumpedSinceLast ? compareToRegion(held) : held ? -1 : atEof ? 1 : -1;
    if (c == 0) {
      --handle->stats().skipped;
      chunkIndex = 0;
      freeBamRecord(current);
      current = held;
      held = nullptr;
      return;
    }
    if (c > 0) {
      // It lies beyond this window too: the window is empty, and the stream stays
      // where it is.
      if (held) ++handle->stats().dropped;
      freeBamRecord(current);
      current = nullptr;
      return;
    }
  } else {
    chunks.clear();
    bai->queryChunks(tid, static_cast<uint32_t>(start), static_cast<uint32_t>(end), chunks);
    // Every record of the region lies at or after the linear index's offset,
    // which the first chunk starts at unless no record reaches the window
    // (then a window of records more is read) or the index lost the bin of
    // the first records: they are read rather than passed over.
    const uint64_t bound = end > start ? bai->lowerBound(tid, static_cast<uint32_t>(start)) : 0;
    if (bound > 0 && (chunks.empty() || chunks.front().first > bound))
      chunks.insert(chunks.begin(), {bound, chunks.empty() ? ~uint64_t{0} : chunks.front().first});
    // The last chunk reads on to the first record past the region.
    if (!chunks.empty()) chunks.back().second = ~uint64_t{0};
    if (RegionSeekHints* hints = impl()->seekHints()) {
      // Every record before `from` ends before the region: read from there.
      uint64_t from = hints->startFor(tid, start);
      std::size_t drop = 0;
      while (drop < chunks.size() && chunks[drop].second <= from) ++drop;
      chunks.erase(chunks.begin(), chunks.begin() + static_cast<std::ptrdiff_t>(drop));
      if (!chunks.empty() && chunks.front().first < from) chunks.front().first = from;
      hintFresh_ = true;
      hintValid_ = false;
      hintBound_ = start;
    }
    lastOffset = 0;
    regionTid = tid;
    regionStart = start;
    regionEnd = end;
    minStart = minimum;
    chunkIndex = -1;
  }
  if (!nextChunk()) reset();
}

bool BAMImpl::FetchState::readNext() {
  if (BAMHandle::FetchState::readNext()) {
    if (regionTid < 0 && current->tid < 0) ++unplacedRead_;
    return true;
  }
  if (regionTid < 0 && countingUnplaced_) {
    countingUnplaced_ = false;
    checkUnplacedCount();
  }
  return false;
}

void BAMImpl::FetchState::checkUnplacedCount() {
  // The reads without a contig are read from where the last placed one ends:
  // any that stand before it are not met. The index counts them all.
  auto* bai = dynamic_cast<BamIndex*>(handle->index());
  if (!bai || bai->nNoCoor <= unplacedRead_) return;
  // Read from the start, the order check names the first placed read that
  // comes after one without a contig.
  if (handle->rereadHeader() < 0)
    throw std::runtime_error(formatErrorMessage("Failed to rewind %s: %s\n", handle->path().c_str(),
                                                "cannot read its header again"));
  BamRecordPtr record(newBamRecord());
  bam1_t* b = record.get();
  while (handle->readRecord(b) > 0) {
  }
  throw std::runtime_error(formatErrorMessage(
      "BAM file %s holds fewer reads without a contig after its placed reads (%llu) than its index counts (%llu): "
      "the index was made for another file, or such reads stand among the placed ones; index it again\n",
      handle->path().c_str(), static_cast<unsigned long long>(unplacedRead_),
      static_cast<unsigned long long>(bai->nNoCoor)));
}

bool BAMImpl::FetchState::nextChunk() {
  if (++chunkIndex >= static_cast<int>(chunks.size())) return false;
  ++handle->stats().chunkSeeks;
  atEof = false;
  int64_t before = handle->tell();
  uint64_t begin = chunks[static_cast<std::size_t>(chunkIndex)].first;
  jumpedFrom = chunkIndex > 0 && chunks[static_cast<std::size_t>(chunkIndex) - 1].second < begin
                   ? chunks[static_cast<std::size_t>(chunkIndex) - 1].second
                   : 0;
  // A jump over records not read leaves what the cursor learnt behind it
  // (while it learns, it has learnt from every record read so far).
  if (hintValid_ && begin > static_cast<uint64_t>(before)) hintFresh_ = hintValid_ = false;
  if (impl()->stream()->seek(static_cast<int64_t>(begin), SEEK_SET) < 0) {
    // A server that refused the range: its answer, not the offset, is the news.
    if (impl()->stream()->innerFailed())
      throw std::runtime_error(formatErrorMessage("Failed to read %s: %s\n", handle->path().c_str(),
                                                  impl()->stream()->error_text()));
    throw std::runtime_error(formatErrorMessage("Failed to set file offset %ld for %s\n", static_cast<long>(begin >> 16),
                                                handle->path().c_str()));
  }
  if ((static_cast<uint64_t>(before) >> 16) != (begin >> 16)) ++handle->stats().blockSeeks;
  if (lastOffset > 0 && begin > static_cast<uint64_t>(before)) jumpedSinceLast = true;
  return nextInRegion();
}

bool BAMImpl::FetchState::nextInRegion() {
  if (chunkIndex < 0 || chunkIndex >= static_cast<int>(chunks.size())) return false;
  for (;;) {
    uint64_t at = static_cast<uint64_t>(handle->tell());
    if (at >= chunks[static_cast<std::size_t>(chunkIndex)].second) {
      if (!current || current->pos < regionEnd) return nextChunk();
      ++handle->stats().dropped;
      return false;
    }
    if (hintValid_) teachAt(at);
    if (handle->readRecord(current) <= 0) {
      atEof = true;
      freeBamRecord(current);
      current = nullptr;
      return false;
    }
    ++handle->stats().recordsRead;
    if (jumpedFrom > 0 && at == chunks[static_cast<std::size_t>(chunkIndex)].first &&
        (current->tid != regionTid || current->pos >= regionStart)) {
      // The chunks before the region end short of one that starts in it (or
      // past it): the records between lie wholly before the region's 16 kb
      // window, unless the index lost the bin of some of the region's. They
      // are read.
      // The chunk is taken again from there, through nextChunk's own seek.
      chunks[static_cast<std::size_t>(chunkIndex)].first = jumpedFrom;
      jumpedFrom = 0;
      hintFresh_ = hintValid_ = false;
      --chunkIndex;
      return nextChunk();
    }
    jumpedFrom = 0;
    if (current->tid != regionTid && regionTid >= 0) checkOutsideContig(at);
    int c = hintFresh_ || hintValid_ ? learnFrom(current) : compareToRegion(current);
    if (c < 0) {
      ++handle->stats().skipped;
      continue;
    }
    if (c > 0) {
      ++handle->stats().dropped;
      return false;
    }
    // The records before the first of a region found through the index end
    // before the region or were read: the hints can start.
    if (hintFresh_) {
      hintFresh_ = false;
      hintValid_ = true;
    }
    // From the first record at or after the region start on, the rest of the
    // region follows in file order: it is read on to the first record past
    // the region, which the chunks reach too unless the index lost a bin.
    if (current->pos >= regionStart && chunkIndex + 1 < static_cast<int>(chunks.size())) {
      chunks.resize(static_cast<std::size_t>(chunkIndex) + 1);
      chunks.back().second = ~uint64_t{0};
    }
    lastOffset = handle->tell();
    jumpedSinceLast = false;
    return true;
  }
}

void BAMImpl::FetchState::checkOutsideContig(uint64_t at) const {
  // The index spans every record of the contig: one of another contig (or
  // none) inside that span is damage, and ending the region at it would
  // silently lose the rest of the contig.
  auto* bai = dynamic_cast<BamIndex*>(handle->index());
  if (!bai) return;
  const BamIndex::Chunk span = bai->contigSpan(regionTid);
  if (at < span.first || at >= span.second) return;
  const BamHeader* header = impl()->contigNames();
  const char* contig = header && regionTid < header->n_targets ? header->target_names[regionTid] : "?";
  throw std::runtime_error(formatErrorMessage(
      "Corrupt bam: read %s at virtual offset %llu has tid %d, but its index places it among the reads of contig "
      "%s in bam file %s\n",
      bamName(current), static_cast<unsigned long long>(at), current->tid, contig, handle->path().c_str()));
}

bool BAMImpl::FetchState::seekPays(int tid, int start) const {
  RegionSeekHints* hints = impl()->seekHints();
  if (!hints || tid != regionTid) return false;
  uint64_t from = hints->startFor(tid, start);
  return (from >> 16) > (static_cast<uint64_t>(handle->tell()) >> 16);
}

int BAMImpl::FetchState::learnFrom(const bam1_t* b) {
  // Records of another contig: this one has ended (or not begun) here.
  if (b->tid != regionTid) {
    hintFresh_ = hintValid_ = false;
    return compareToRegion(b);
  }
  // The end is computed once, for the hint and the comparison.
  const int64_t e = bamSpanEnd(b);
  if (e > hintBound_) hintBound_ = e;
  return compareOnContig(b->pos, e);
}

void BAMImpl::FetchState::teachAt(uint64_t offset) {
  if (static_cast<int64_t>(offset >> 16) == hintBlock_) return;
  hintBlock_ = static_cast<int64_t>(offset >> 16);
  impl()->seekHints()->add(regionTid, hintBound_, offset);
}
