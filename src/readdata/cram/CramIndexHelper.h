// CramIndexHelper.h: builds the index files of a CRAM output while it is
// written: the .crai (one gzip-compressed line per slice or per reference
// run of a slice) and a .bai whose virtual offsets are container offset << 16
// | slice number.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "readdata/bam/BamIndexBaseHelper.h"

class BamIndex;
class BamIndexHelper;

// Finishes and closes a .crai being written (a gzFile): "" when it is whole
// on the file, else the cause of the first failure (the system's text where
// the system failed).
std::string closeCraiFile(void* craiFile);
// Why the last operation on `craiFile` (a gzFile) failed: the system's cause
// where zlib says it was the system's, zlib's own text otherwise.
std::string craiFailureText(void* craiFile);

// One indexed slice (or reference run of a multi-reference slice); start is
// 0-based.
struct CramSliceEntry {
  int32_t refId;
  int32_t start;
  int32_t span;
  int64_t containerOffset;
  int32_t sliceOffset;
  int32_t sliceSize;
};

// Used by the one thread that writes the output. Entries are added in file
// order and written in batches of 1024; close() finishes both files. A slice
// the .bai cannot place (reaching past 2^29) gives the .bai up with a warning
// on standard error: none is written, and the .crai goes on alone. Errors
// are std::runtime_error naming the index file.
class CramIndexHelper : public BamIndexBaseHelper {
 public:
  // Both cramPath + ".crai" and ".bai" unless `indexFile` is given: a name
  // ending in ".bai" or ".crai" writes that one only, an empty name none, any
  // other name is std::invalid_argument.
  CramIndexHelper(const std::string& cramPath, int32_t nTargets, const std::string* indexFile);
  ~CramIndexHelper() override;

  void add(const CramSliceEntry& entry);
  void merge_one(BamIndexBaseHelper* other, int32_t tid, uint64_t shift, int partial) override;
  void merge(BamIndexBaseHelper* other, uint64_t shift) override;
  void close() override;

 private:
  void flushEntries();

  std::deque<CramSliceEntry> pending_;
  std::string cramPath_, craiPath_, baiPath_;
  int32_t nTargets_;
  void* craiFile_ = nullptr;  // gzFile
  std::unique_ptr<BamIndex> baiIndex_;
  std::unique_ptr<BamIndexHelper> baiHelper_;
  int64_t lastVirtualOffset_ = 0;
  int64_t lastContainerOffset_ = 0;
  int32_t lastSliceOffset_ = 0;
  int32_t sliceNumber_ = 0;
};
