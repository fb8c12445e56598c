// ParallelBamWriter.h: the BAM kind of ParallelReadWriter: the final BAM file of
// a sharded run, assembled from BAM shard parts without decompressing them.
#pragma once
#include <cstdint>
#include <memory>
#include <future>
#include <string>
#include <vector>

#include "readdata/reads/ParallelReadWriter.h"

class AsyncWriteHelper;
class BamIndex;
class BamIndexHelper;
class IOHandle;

// A BGZF file is a sequence of independent blocks, so the header part and the
// shard parts, each without its 28-byte end-of-file block, concatenate into a
// valid file; a part's virtual offsets become final by adding (the part's
// byte position) << 16, which is how the parts' index builders are merged.
//
// Threads: the caller's (open, merge, close: never at once), one of its own
// that writes the header from open to the first merge or the close, and a
// writer thread of its own from then to close. The header must live until
// close. The .bai goes to the option
// "output_index_file", else to path + ".bai" when the output is a regular
// file (not a device or a pipe). After a failed merge or write the file is
// never finished: it gets no end-of-file block and no index, so it cannot pass
// for complete.
class ParallelBamWriter : public ParallelReadWriter {
 public:
  ParallelBamWriter(std::string path, Options options, int compressionLevel);
  ~ParallelBamWriter() override;

  void open(BamHeader* header) override;
  // Appends the part at result->path (deleting the file) with its index data.
  // Throws std::runtime_error for a part that cannot be read, is shorter than
  // an end-of-file block, or ends before its measured size.
  void merge(std::unique_ptr<Result> result) override;
  void close() override;

 private:
  // The header part: written, read back and copied into the output (on the
  // header thread).
  void writeHeaderPart(BamHeader* header, const std::string& headerPath, const std::string& indexPath);
  // Waits for the header; rethrows its failure (the file is then failed).
  void finishOpen();
  void copyPart(int fd, const std::string& partPath, int64_t size);
  void abandon();

  std::unique_ptr<AsyncWriteHelper> writer_;
  std::unique_ptr<IOHandle> out_;
  int64_t offset_ = 0;
  unsigned char eofBlock_[28] = {};
  std::unique_ptr<BamIndex> index_;
  std::unique_ptr<BamIndexHelper> indexHelper_;
  bool failed_ = false;
  std::future<void> headerDone_;  // the header thread's end, until waited for
};
