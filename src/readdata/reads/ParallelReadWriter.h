// ParallelReadWriter.h: the interface of the writers that build the final file
// of a sharded run from shard parts handed over in genome order.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "readdata/reads/ReadWriter.h"

class FAHandle;
struct BamHeader;

// Opened once (from the algorithm's init), merged into only from the driver's
// merging thread, closed once (done phase); these calls never overlap, so it
// takes no lock of its own. The destructor finishes a file still open,
// swallowing errors: call close to see them.
class ParallelReadWriter {
 public:
  using Options = ReadWriter::Options;

  // The hand-over record of one shard: its part's file and the part's data.
  class Result {
   public:
    Result() = default;
    Result(std::string path, std::unique_ptr<WriterDataImpl> data) : path(std::move(path)), data(std::move(data)) {}
    virtual ~Result();
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    std::string path;                      // empty: the shard wrote no records
    std::unique_ptr<WriterDataImpl> data;  // may be null
  };

  // As ReadWriter::create, for the final file at `path` ("-": standard output).
  static std::unique_ptr<ParallelReadWriter> create(const std::string& path, FAHandle* reference,
                                                    const Options& options, const std::string& format);

  // As ReadWriter::registerCram, for the sharded CRAM writer.
  using CramFactory = std::unique_ptr<ParallelReadWriter> (*)(const std::string& path, FAHandle* reference,
                                                              const Options& options, int compressionLevel);
  static void registerCram(CramFactory factory);

  virtual ~ParallelReadWriter();
  ParallelReadWriter(const ParallelReadWriter&) = delete;
  ParallelReadWriter& operator=(const ParallelReadWriter&) = delete;

  // Writes the header (not owned; read until close, which may be later than
  // this call).
  virtual void open(BamHeader* header) = 0;
  // Appends one shard's part, deletes the part's file, and consumes the result.
  // An empty path is a part without records: nothing to append.
  virtual void merge(std::unique_ptr<Result> result) = 0;
  // Finishes the file and its index. A second close does nothing.
  virtual void close() = 0;

  const std::string& path() const { return path_; }
  int compressionLevel() const { return compressionLevel_; }
  const Options& options() const { return options_; }

 protected:
  ParallelReadWriter(std::string path, Options options, int compressionLevel);

  std::string path_;
  int compressionLevel_ = -1;
  Options options_;
};
