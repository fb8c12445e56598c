// BamWriter.h: the BAM kind of ReadWriter: a whole BAM file indexed while it
// is written, or one shard's part with the index data its merger needs.
#pragma once
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "readdata/reads/ReadWriter.h"

class BAMImpl;
class BamIndex;
class BamIndexHelper;

// One indexed record. voffset is a BGZF virtual offset (block offset << 16 |
// offset in the uncompressed block) relative to the file being written.
struct BamIndexEntry {
  int32_t tid;
  int32_t beg;
  int32_t end;
  uint32_t flag;
  uint64_t voffset;
};

// The index data of one BAM shard part: entries not yet added (normally none
// once the part is closed) and the part's one-contig builders in contig order
// (none when the part holds no records); a part that spans the shards of
// several contigs has one for each.
class BamIndexData : public WriterDataImpl {
 public:
  BamIndexData();
  ~BamIndexData() override;

  std::deque<BamIndexEntry> entries;
  std::vector<std::unique_ptr<BamIndexHelper>> builders;
};

class BamWriter : public ReadWriter {
 public:
  BamWriter(std::string path, Options options, int compressionLevel);
  // Removes a file that was opened and never closed (an abandoned one).
  ~BamWriter() override;

  // The index goes to currentPath + ".bai", or for an indexed whole file to
  // the option "output_index_file" when given. Throws std::runtime_error when
  // the file cannot be opened or a contig is too long to index.
  void open(const char* path, BamHeader* header, int writeHeader, int buildIndex) override;
  // Whole file: writes the end-of-file block and saves the index. Shard part:
  // leaves a BamIndexData for takeData. Does nothing when not open.
  void close() override;
  int write(const bam1_t* record) override;
  // With a pool, blocks are compressed as pool tasks and records are indexed
  // at provisional offsets corrected as each block is written.
  void setThreadPool(thread_coop* pool) override;
  bool partsSpanShards() const override { return true; }

 private:
  static void onBlockWritten(void* self, std::int64_t provisionalEnd, std::int64_t realEnd);
  void addIndexEntry(int32_t tid, int32_t beg, int32_t end, uint32_t flag);
  void flushIndexData(std::int64_t end);
  void rethrowCallbackError();

  std::unique_ptr<BAMImpl> bam_;
  BamHeader* header_ = nullptr;
  std::unique_ptr<BamIndex> index_;
  std::unique_ptr<BamIndexHelper> indexHelper_;
  BamIndexData indexData_;
  thread_coop* threadPool_ = nullptr;
  std::deque<BamIndexEntry> asyncBIData_;
  // An index error raised inside the stream's block callback, rethrown by the
  // writer's next own call rather than unwound through the stream.
  std::exception_ptr callbackError_;
};

// What openBamOutput makes: the stream and, for an indexed whole file, the
// index and its whole-file builder.
struct BamOutput {
  BamOutput();
  ~BamOutput();
  BamOutput(BamOutput&&) noexcept;
  BamOutput& operator=(BamOutput&&) noexcept;

  std::unique_ptr<BAMImpl> bam;
  std::unique_ptr<BamIndex> index;
  std::unique_ptr<BamIndexHelper> indexHelper;
};

// Opens a BAM output at `path` ("-": standard output) with level < 0 meaning
// the stream's default. With writeHeader 1 and a header, writes the header;
// then with buildIndex 1 makes the index for `indexPath` and its builder,
// starting just after the header. Errors name `outputName` (the output a part
// at `path` is for), or `path` when it is empty.
BamOutput openBamOutput(const std::string& path, BamHeader* header, int writeHeader, int level,
                        const std::string& indexPath, int buildIndex, const std::string& outputName = "");

// Throws std::runtime_error, naming `outputName`, when a contig of `header` is
// too long for a .bai index.
void requireIndexableContigs(const BamHeader* header, const std::string& outputName);

// Merges a shard part's index data into `builder`, every virtual offset plus
// `shift`. Null data merges nothing.
void mergeIndexData(BamIndexHelper* builder, BamIndexData* data, uint64_t shift);
