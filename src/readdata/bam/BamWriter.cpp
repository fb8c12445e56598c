// BamWriter.cpp: writing BAM files and shard parts with their index built on
// the fly, from provisional offsets when blocks are compressed on a pool.
#include "readdata/bam/BamWriter.h"

#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamIndexHelper.h"
#include "readdata/record/BamRecord.h"
#include "readdata/record/LongCigar.h"
#include "readdata/stream/BGZFHandle.h"
#include "readdata/stream/POSIXIOHandle.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <stdexcept>

namespace {

// Entries reach the builder in batches of about this many.
constexpr std::size_t kIndexBatch = 1024;
// The BGZF end-of-file block (SAM/BAM spec 4.1.2).
constexpr int64_t kEofBlockSize = 28;

}  // namespace

BamIndexData::BamIndexData() = default;
BamIndexData::~BamIndexData() = default;

BamOutput::BamOutput() = default;
BamOutput::~BamOutput() = default;
BamOutput::BamOutput(BamOutput&&) noexcept = default;
BamOutput& BamOutput::operator=(BamOutput&&) noexcept = default;

BamOutput openBamOutput(const std::string& path, BamHeader* header, int writeHeader, int level,
                        const std::string& indexPath, int buildIndex, const std::string& outputName) {
  BamOutput out;
  if (path == "-") out.bam = std::make_unique<BAMImpl>(std::make_unique<POSIXIOHandle>(1, true), path);
  else out.bam = std::make_unique<BAMImpl>(path);
  char mode[16] = "w";
  if (level >= 0) std::snprintf(mode, sizeof mode, "w%d", level);
  out.bam->openFile(mode);
  if (writeHeader != 1 || !header) return out;

  out.bam->setHeader(header);
  try {
    out.bam->writeHeader();
  } catch (...) {
    out.bam->setHeader(nullptr);  // the header belongs to the caller
    throw;
  }
  out.bam->setHeader(nullptr);
  if (buildIndex != 1) return out;
  requireIndexableContigs(header, outputName.empty() ? path : outputName);
  out.index = std::make_unique<BamIndex>(indexPath);
  out.index->writeOnClose = 1;
  out.index->allocate(header->n_targets);
  out.indexHelper = std::make_unique<BamIndexHelper>(*out.index, static_cast<uint64_t>(out.bam->tell()));
  return out;
}

void requireIndexableContigs(const BamHeader* header, const std::string& outputName) {
  if (!checkBamIndexContigLengths(header))
    throw std::runtime_error(formatErrorMessage(
        "Failed to create bam index for BAM file %s, contig length out of range: %s; a CRAM output (named .cram), "
        "whose .crai index holds contigs of any length, can take these reads\n",
        outputName.c_str(), baiContigLimitText(header).c_str()));
}

void mergeIndexData(BamIndexHelper* builder, BamIndexData* data, uint64_t shift) {
  if (!data) return;
  for (const auto& part : data->builders)
    builder->merge_one(part.get(), part->firstRef(), shift, 1);
  if (!data->builders.empty()) return;
  for (const BamIndexEntry& e : data->entries) {
    if (builder->bi_add(e.tid, e.beg, e.end, e.flag, e.voffset + shift, nullptr) == -2)
      throw std::runtime_error(formatErrorMessage("Failed to add read to bam index\n"));
  }
}

BamWriter::BamWriter(std::string path, Options options, int compressionLevel)
    : ReadWriter(std::move(path), std::move(options), compressionLevel) {}

// A file still open here was abandoned (its owner closes every file it
// finishes): it is removed rather than left to look complete, since closing
// its stream would append the end-of-file block.
BamWriter::~BamWriter() {
  if (!bam_) return;
  // Closed here, quietly: a write failure of a file about to go was reported
  // by whoever saw it first (the stream would print it again on destruction).
  try {
    bam_->close();
  } catch (const std::exception&) {
  }
  bam_.reset();
  runFiles().discardOutput(currentPath_);
}

void BamWriter::open(const char* path, BamHeader* header, int writeHeader, int buildIndex) {
  currentPath_ = path ? path : path_;
  std::string indexPath = currentPath_ + ".bai";
  if (buildIndex == 1 && writeHeader == 1) {
    auto it = options_.find("output_index_file");
    if (it != options_.end()) indexPath = it->second;
    // No index beside a device or a pipe.
    else if (!runFiles().writesToFile(currentPath_)) buildIndex = 0;
  }
  ReadWriter::open(path, header, writeHeader, buildIndex);
  header_ = header;
  writeHeader_ = writeHeader;
  // Whatever an earlier file left behind is dropped.
  indexData_.entries.clear();
  indexData_.builders.clear();
  asyncBIData_.clear();
  callbackError_ = nullptr;
  threadPool_ = nullptr;
  index_.reset();
  indexHelper_.reset();
  bam_.reset();

  BamOutput out = openBamOutput(currentPath_, header, writeHeader, compressionLevel_, indexPath, buildIndex);
  bam_ = std::move(out.bam);
  index_ = std::move(out.index);
  indexHelper_ = std::move(out.indexHelper);
}

void BamWriter::setThreadPool(thread_coop* pool) {
  if (bam_ && pool) bam_->setBlockCallback(pool, &BamWriter::onBlockWritten, this);
  threadPool_ = pool;
}

int BamWriter::write(const bam1_t* b) {
  rethrowCallbackError();
  // Cut the block first so the offset taken below is where the record lands.
  bam_->flushIfFull(static_cast<int>(bamStoredDataLength(b)) + 36);
  if (buildIndex_ == 1) {
    // A record that places no reference base (CIGAR 150I) is indexed over its
    // own position, as samtools indexes it: over none, a query starting in its
    // 16 kb window could begin past it.
    const int32_t end = static_cast<int32_t>(std::max<int64_t>(bamSpanEnd(b), int64_t{b->pos} + 1));
    addIndexEntry(b->tid, b->pos, end, b->flag);
  }
  int n = bam_->writeRecord(b);
  rethrowCallbackError();
  return n;
}

void BamWriter::addIndexEntry(int32_t tid, int32_t beg, int32_t end, uint32_t flag) {
  if (threadPool_) {
    // The real offset would wait for every pending block; the block callback
    // corrects this provisional one instead.
    asyncBIData_.push_back({tid, beg, end, flag, static_cast<uint64_t>(bam_->stream()->voffset())});
    return;
  }
  indexData_.entries.push_back({tid, beg, end, flag, static_cast<uint64_t>(bam_->tell())});
  if (indexData_.entries.size() >= kIndexBatch) flushIndexData(-1);
}

// Every entry of a written block has a provisional offset between the block's
// provisional start and end; adding (real end - provisional end) gives its
// file-form offset. Entries of later blocks have larger offsets and wait.
void BamWriter::onBlockWritten(void* self, std::int64_t provisionalEnd, std::int64_t realEnd) {
  auto* w = static_cast<BamWriter*>(self);
  if (w->buildIndex_ != 1 || w->callbackError_) return;
  auto& queue = w->asyncBIData_;
  uint64_t delta = static_cast<uint64_t>(realEnd - provisionalEnd);
  while (!queue.empty() && queue.front().voffset <= static_cast<uint64_t>(provisionalEnd)) {
    BamIndexEntry e = queue.front();
    queue.pop_front();
    e.voffset += delta;
    w->indexData_.entries.push_back(e);
  }
  if (w->indexData_.entries.size() < kIndexBatch) return;
  try {
    w->flushIndexData(-1);
  } catch (...) {
    w->callbackError_ = std::current_exception();
  }
}

void BamWriter::rethrowCallbackError() {
  if (callbackError_) std::rethrow_exception(callbackError_);
}

void BamWriter::flushIndexData(std::int64_t end) {
  if (buildIndex_ != 1) return;
  auto& parts = indexData_.builders;
  BamIndexHelper* builder = indexHelper_ ? indexHelper_.get() : parts.empty() ? nullptr : parts.back().get();
  for (const BamIndexEntry& e : indexData_.entries) {
    if (!indexHelper_ && (parts.empty() || parts.back()->firstRef() != e.tid)) {
      // A part's builder covers one contig: the one before ends where this record starts.
      if (!parts.empty()) parts.back()->finish(e.voffset, 1);
      parts.push_back(std::make_unique<BamIndexHelper>(e.tid, e.beg, e.voffset));
      builder = parts.back().get();
    }
    if (builder->bi_add(e.tid, e.beg, e.end, e.flag, e.voffset, nullptr) == -2)
      throw std::runtime_error(formatErrorMessage("Failed to add read to bam index\n"));
  }
  indexData_.entries.clear();
  if (end > 0 && !indexHelper_ && !parts.empty()) parts.back()->finish(static_cast<uint64_t>(end), 1);
}

void BamWriter::close() {
  if (!bam_) return;
  rethrowCallbackError();
  bam_->flush();
  // With a pool this waits for every pending block, delivering their callbacks.
  std::int64_t end = bam_->tell();
  rethrowCallbackError();
  std::unique_ptr<BAMImpl> bam = std::move(bam_);
  bam->close();
  bam.reset();
  assert(asyncBIData_.empty());
  if (!asyncBIData_.empty())
    throw std::runtime_error(formatErrorMessage("Failed to add read to bam index\n"));

  flushIndexData(end);
  if (buildIndex_ != 1) return;
  if (writeHeader_ == 1) {
    if (!indexHelper_) return;
    mergeIndexData(indexHelper_.get(), &indexData_, 0);
    // The whole file's index ends just past the end-of-file block.
    indexHelper_->finish(static_cast<uint64_t>(((end >> 16) + kEofBlockSize) << 16), 0);
    indexHelper_->close();
    indexHelper_.reset();
    index_->save();
    index_.reset();
    return;
  }
  auto data = std::make_unique<BamIndexData>();
  data->entries = std::move(indexData_.entries);
  data->builders = std::move(indexData_.builders);
  indexData_.builders.clear();
  indexData_.entries.clear();
  data_ = std::move(data);
}
