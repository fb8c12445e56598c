// ReadWriter.h: the interface of writers of one aligned-read file: a whole
// BAM/CRAM file with its header and index, or one shard's part of a sharded
// output (records only, plus the data the final file's merger needs).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class FAHandle;
class thread_coop;
struct BamHeader;
struct bam1_t;

// What a closed shard part leaves for the merger of the final file (BAM: its
// index entries and builder). A merger recognises its own kind by a run-time
// type test and treats any other kind, or none, as absent.
class WriterDataImpl {
 public:
  WriterDataImpl() = default;
  virtual ~WriterDataImpl();
  WriterDataImpl(const WriterDataImpl&) = delete;
  WriterDataImpl& operator=(const WriterDataImpl&) = delete;
};

// Used by one thread only. Created once, then opened and closed once per file
// (once per shard); close must come before destruction, which does not finish
// an open file. Errors are std::runtime_error naming the file.
class ReadWriter {
 public:
  using Options = std::map<std::string, std::string>;

  // A writer for `path` of `format`: BAM for "bam" in any case, CRAM otherwise.
  // Reads "bam_compression" (leading decimal number, 0 when none, default -1)
  // from its own copy of `options`; `reference` is used by CRAM only. Opens
  // nothing. Throws std::invalid_argument for a format this build cannot write.
  static std::unique_ptr<ReadWriter> create(const std::string& path, FAHandle* reference, const Options& options,
                                            const std::string& format);

  // The CRAM writers live in a layer above this one, which registers their
  // factories from a static initializer; without them CRAM output is refused.
  using CramFactory = std::unique_ptr<ReadWriter> (*)(const std::string& path, FAHandle* reference,
                                                      const Options& options, int compressionLevel);
  static void registerCram(CramFactory factory);

  virtual ~ReadWriter();
  ReadWriter(const ReadWriter&) = delete;
  ReadWriter& operator=(const ReadWriter&) = delete;

  // Starts a new file at `path` (null: the configured path) with `header` (not
  // owned; must outlive the file). writeHeader 1: a whole file (header written,
  // index built when buildIndex is 1); 0: a shard part. The base only stores
  // buildIndex.
  virtual void open(const char* path, BamHeader* header, int writeHeader, int buildIndex);
  // Finishes the current file; a shard part then leaves its data (takeData).
  virtual void close() = 0;
  // Appends one record; the count of bytes written.
  virtual int write(const bam1_t* record) = 0;
  // Compresses or encodes on `pool` (not owned; must outlive the file). Call
  // again after each open.
  virtual void setThreadPool(thread_coop* pool) = 0;
  // Whether one shard part may hold the records of several shards in turn,
  // of one contig or of several, merged as one part.
  virtual bool partsSpanShards() const { return false; }

  const std::string& path() const { return path_; }
  // The file being (or last) written.
  const std::string& currentPath() const { return currentPath_; }
  int compressionLevel() const { return compressionLevel_; }
  const Options& options() const { return options_; }
  // What the last closed shard part left; null after it was taken. Take it
  // before the next open.
  std::unique_ptr<WriterDataImpl> takeData() { return std::move(data_); }

 protected:
  ReadWriter(std::string path, Options options, int compressionLevel);

  std::string path_;
  std::string currentPath_;
  int writeHeader_ = 0;
  int buildIndex_ = 1;
  int compressionLevel_ = -1;
  std::unique_ptr<WriterDataImpl> data_;
  Options options_;
};

// The leading base-10 number of an option value, 0 when it has none: the
// factories' reading of "bam_compression".
int leadingOptionNumber(const std::string& text);
