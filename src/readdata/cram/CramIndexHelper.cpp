// CramIndexHelper.cpp: the .crai and CRAM .bai of an output, written as its
// slices are.
#include "readdata/cram/CramIndexHelper.h"

#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamIndexHelper.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

static bool endsWith(const std::string& s, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A .bai places positions below 2^29 (SAM/BAM spec 5.3). Past it the bin
// formula still yields numbers in range, but those of other levels' bins,
// so a slice there would be filed under a region it is not in.
static bool baiCanHold(const CramSliceEntry& e) {
  constexpr int64_t kLimit = int64_t{1} << 29;
  return e.refId < 0 || (e.start >= 0 && e.start < kLimit && int64_t{e.start} + e.span <= kLimit);
}

std::string craiFailureText(void* craiFile) {
  int z = Z_OK;
  const char* text = gzerror(static_cast<gzFile>(craiFile), &z);
  return z == Z_ERRNO && errno != 0 ? std::strerror(errno) : text;
}

std::string closeCraiFile(void* craiFile) {
  auto* file = static_cast<gzFile>(craiFile);
  // Finished first, so that a failure of the close itself cannot hide the
  // cause of a failed write.
  errno = 0;
  std::string why;
  if (gzflush(file, Z_FINISH) != Z_OK) why = craiFailureText(file);
  errno = 0;
  const int r = gzclose(file);
  if (r != Z_OK && why.empty()) why = r == Z_ERRNO && errno != 0 ? std::strerror(errno) : zError(r);
  return why;
}

CramIndexHelper::CramIndexHelper(const std::string& cramPath, int32_t nTargets, const std::string* indexFile)
    : cramPath_(cramPath), craiPath_(cramPath + ".crai"), baiPath_(cramPath + ".bai"), nTargets_(nTargets) {
  if (indexFile) {
    craiPath_.clear();
    baiPath_.clear();
    if (endsWith(*indexFile, ".bai")) baiPath_ = *indexFile;
    else if (endsWith(*indexFile, ".crai")) craiPath_ = *indexFile;
    else if (!indexFile->empty())
      throw std::invalid_argument(formatErrorMessage("Invalid cram index file name %s\n", indexFile->c_str()));
  }
  if (!craiPath_.empty()) {
    errno = 0;
    craiFile_ = gzopen(runFiles().nameToWrite(craiPath_).c_str(), "wb");
    if (!craiFile_)
      throw std::runtime_error(formatErrorMessage("Failed to open file %s, %s\n", craiPath_.c_str(),
                                                  errno ? std::strerror(errno) : " Out of memory"));
  }
  if (!baiPath_.empty()) {
    baiIndex_ = std::make_unique<BamIndex>(baiPath_);
    baiIndex_->writeOnClose = 1;
    baiIndex_->allocate(nTargets);
    baiHelper_ = std::make_unique<BamIndexHelper>(*baiIndex_, 0);
  }
}

CramIndexHelper::~CramIndexHelper() {
  // Not closed (a failed run): no index may pass for complete.
  if (craiFile_) {
    gzclose(static_cast<gzFile>(craiFile_));
    runFiles().discardOutput(craiPath_);
  }
}

void CramIndexHelper::add(const CramSliceEntry& entry) {
  pending_.push_back(entry);
  if (pending_.size() >= 1024) flushEntries();
}

void CramIndexHelper::flushEntries() {
  for (const CramSliceEntry& e : pending_) {
    if (craiFile_) {
      char line[128];
      int n = std::snprintf(line, sizeof line, "%d\t%d\t%d\t%ld\t%d\t%d\n", e.refId, e.start + 1, e.span,
                            static_cast<long>(e.containerOffset), e.sliceOffset, e.sliceSize);
      if (gzwrite(static_cast<gzFile>(craiFile_), line, static_cast<unsigned>(n)) != n)
        throw std::runtime_error(formatErrorMessage("Failed to write to file %s, %s\n", craiPath_.c_str(),
                                                    craiFailureText(craiFile_).c_str()));
    }
    if (baiHelper_) {
      int32_t n;
      if (e.containerOffset != lastContainerOffset_) {
        n = 0;
        lastContainerOffset_ = e.containerOffset;
        lastSliceOffset_ = e.sliceOffset;
        sliceNumber_ = 0;
      } else if (e.sliceOffset == lastSliceOffset_) {
        n = sliceNumber_;
      } else {
        lastSliceOffset_ = e.sliceOffset;
        n = ++sliceNumber_;
      }
      lastVirtualOffset_ = e.containerOffset * 65536 + n;
      bool placed;
      if (baiCanHold(e)) {
        placed = baiHelper_->bi_add(e.refId, e.start, e.start + e.span, 0, static_cast<uint64_t>(lastVirtualOffset_),
                                    nullptr) != -2;
      } else {
        // The builder's own line for a record it cannot place.
        std::fprintf(stderr, "Read %s with refID %d alignments (%u, %u) are out of range for bam index\n", "",
                     e.refId, static_cast<unsigned>(e.start) + 1, static_cast<unsigned>(int64_t{e.start} + e.span));
        placed = false;
      }
      if (!placed) {
        // The .bai is given up (save says so and writes nothing); the .crai
        // goes on alone.
        baiHelper_.reset();
        baiIndex_->status = -2;
        baiIndex_->save();
        baiIndex_.reset();
      }
    }
  }
  pending_.clear();
}

void CramIndexHelper::merge_one(BamIndexBaseHelper*, int32_t, uint64_t, int) {
  throw std::runtime_error("CramIndexHelper::merge_one not implemented");
}

void CramIndexHelper::merge(BamIndexBaseHelper*, uint64_t) {
  throw std::runtime_error("CramIndexHelper::merge not implemented");
}

void CramIndexHelper::close() {
  flushEntries();
  if (craiFile_) {
    const std::string why = closeCraiFile(std::exchange(craiFile_, nullptr));
    if (!why.empty())
      throw std::runtime_error(formatErrorMessage("Failed to write to file %s, %s\n", craiPath_.c_str(), why.c_str()));
  }
  if (baiIndex_) {
    // The last chunk ends just past the last slice, at its slice number
    // plus one (where other writers of this form end every slice's chunk).
    // Ended at the slice's own offset it would be empty, and readers that go
    // by chunk ends would find nothing in it.
    baiHelper_->finish(static_cast<uint64_t>(lastVirtualOffset_) + 1, 0);
    baiHelper_->close();
    baiHelper_.reset();
    baiIndex_->save();
    baiIndex_.reset();
  }
}
