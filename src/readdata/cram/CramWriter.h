// CramWriter.h: the CRAM kinds of the read writers: CramWriter writes a whole
// CRAM file (with its .crai/.bai) or one shard's part, cutting containers at
// changes of contig, record limits and a number of bases, and encoding them on
// the run's pool in order; ParallelCramWriter assembles the parts of a sharded
// run into one file, renumbering their containers.
#pragma once
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "readdata/cram/CramIndexHelper.h"
#include "readdata/reads/ParallelReadWriter.h"
#include "readdata/reads/ReadWriter.h"

class CRAMImpl;
struct CramContainer;
struct cram_fd;

// What a CRAM shard part leaves for the merger: its encoded containers (in
// file order, slice data in the part file at the recorded offsets).
class CramData : public WriterDataImpl {
 public:
  CramData();
  ~CramData() override;
  void clear();

  std::vector<CramContainer*> containers;  // owned
  std::vector<int64_t> offsets;            // where each container's slice data starts in the part
};

// Opens a CRAM output handle at `path` ("-": standard output) with the
// reference and write options; with a header, installs it and (writeHeader)
// writes it. Throws as CRAMImpl does.
std::unique_ptr<CRAMImpl> openCramOutput(const std::string& path, FAHandle* reference, const ReadWriter::Options& options,
                                         BamHeader* header, bool writeHeader);

// Used by one engine thread; its containers may be encoded on pool threads.
class CramWriter : public ReadWriter {
 public:
  CramWriter(std::string path, FAHandle* reference, Options options, int compressionLevel, int64_t basesPerContainer,
             std::unique_ptr<std::string> indexFile);
  // Removes a file opened and never closed (an abandoned one).
  ~CramWriter() override;

  void open(const char* path, BamHeader* header, int writeHeader, int buildIndex) override;
  void close() override;
  int write(const bam1_t* record) override;
  // A pool without worker threads encodes on the calling thread.
  void setThreadPool(thread_coop* pool) override;

 private:
  struct Block {
    std::future<void> future;
    cram_fd* fd = nullptr;
    CramContainer* container = nullptr;
    int result = 0;
  };
  struct EncodeQueue;

  static int onContainerReady(void* self, CramContainer* c);
  int flush();
  void dispatch(CramContainer* c);
  void encodeAndFile(CramContainer* c, bool saveMetrics);
  void fileContainer(CramContainer* c);
  void finishBlock(Block* b);
  void drain();
  void pushIndexEntries();
  void abandon();

  FAHandle* reference_;
  std::unique_ptr<CRAMImpl> cram_;
  std::unique_ptr<CramIndexHelper> indexHelper_;
  BamHeader* header_ = nullptr;
  std::unique_ptr<EncodeQueue> encodeQueue_;
  CramData cramData_;
  std::deque<CramSliceEntry> entries_;
  int64_t basesPerContainer_;
  int64_t basesInContainer_ = 0;
  int32_t lastTid_ = -2;
  int metricsSaved_ = 0;
  std::unique_ptr<std::string> indexFile_;
};

// The final file of a sharded run; always indexed (unless written to "-", a
// device or a pipe, without an index file named). After a failed merge the
// file is never finished: no end-of-file container and no index, so it cannot
// pass for complete.
class ParallelCramWriter : public ParallelReadWriter {
 public:
  ParallelCramWriter(std::string path, FAHandle* reference, Options options, int compressionLevel,
                     std::unique_ptr<std::string> indexFile);
  ~ParallelCramWriter() override;

  void open(BamHeader* header) override;
  void merge(std::unique_ptr<Result> result) override;
  void close() override;

 private:
  FAHandle* reference_;
  std::unique_ptr<CRAMImpl> out_;
  std::unique_ptr<CramIndexHelper> indexHelper_;
  std::unique_ptr<std::string> indexFile_;
  bool failed_ = false;
};

// Makes ReadWriter::create and ParallelReadWriter::create build these for
// CRAM (called from the CRAM layer's registration).
void registerCramWriters();
