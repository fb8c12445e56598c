// CramWriter.cpp: writing CRAM files and shard parts, with containers cut
// here and encoded in order on the run's pool, and the CRAM writer factories.
#include "readdata/cram/CramWriter.h"

#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/CramEncode.h"
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramStructs.h"
#include "readdata/record/BamRecord.h"
#include "readdata/stream/POSIXIOHandle.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

CramData::CramData() = default;
CramData::~CramData() { clear(); }

void CramData::clear() {
  for (CramContainer* c : containers) delete c;
  containers.clear();
  offsets.clear();
}

std::unique_ptr<CRAMImpl> openCramOutput(const std::string& path, FAHandle* reference, const ReadWriter::Options& options,
                                         BamHeader* header, bool writeHeader) {
  auto h = path == "-" ? std::make_unique<CRAMImpl>(std::make_unique<POSIXIOHandle>(1, true), path)
                       : std::make_unique<CRAMImpl>(path);
  h->openFile("w");
  h->setReference(reference);
  h->setOptions(options);
  if (header) {
    h->setHeader(header);
    try {
      if (writeHeader && h->writeHeader() < 0)
        throw std::runtime_error(formatErrorMessage("Failed to write to cram file %s: %s\n", path.c_str(),
                                                    cram_error_text(h->descriptor())));
    } catch (...) {
      h->setHeader(nullptr);
      // A file whose header could not be written is no CRAM file: it goes.
      if (h->descriptor()) h->descriptor()->mode = 'a';  // no end-of-file container
      try {
        h->close();
      } catch (const std::exception&) {
      }
      runFiles().discardOutput(path);
      throw;
    }
    h->setHeader(nullptr);
  }
  return h;
}

// min(pool threads, 32) blocks for containers being encoded, oldest first;
// dispatch lets at most one wait at a time.
struct CramWriter::EncodeQueue {
  thread_coop* pool = nullptr;
  std::vector<Block> blocks;
  std::deque<Block*> pending, idle;
};

CramWriter::CramWriter(std::string path, FAHandle* reference, Options options, int compressionLevel,
                       int64_t basesPerContainer, std::unique_ptr<std::string> indexFile)
    : ReadWriter(std::move(path), std::move(options), compressionLevel),
      reference_(reference),
      basesPerContainer_(basesPerContainer),
      indexFile_(std::move(indexFile)) {}

CramWriter::~CramWriter() {
  if (cram_) abandon();
}

// A file that was never finished goes, with what it held.
void CramWriter::abandon() {
  if (encodeQueue_) {
    for (Block* b : encodeQueue_->pending) {
      try {
        b->future.wait();
      } catch (...) {
      }
      delete b->container;
    }
    encodeQueue_.reset();
  }
  if (cram_ && cram_->descriptor()) cram_->descriptor()->mode = 'a';  // no end-of-file container
  try {
    cram_->close();
  } catch (const std::exception&) {
  }
  cram_.reset();
  indexHelper_.reset();
  cramData_.clear();
  runFiles().discardOutput(currentPath_);
}

void CramWriter::open(const char* path, BamHeader* header, int writeHeader, int buildIndex) {
  ReadWriter::open(path, header, writeHeader, buildIndex);
  writeHeader_ = writeHeader;
  header_ = header;
  currentPath_ = path ? path : path_;
  cramData_.clear();
  entries_.clear();
  if (writeHeader && buildIndex) {
    // No index beside standard output, a device or a pipe.
    std::string none;
    const std::string* name = indexFile_ ? indexFile_.get() : !runFiles().writesToFile(currentPath_) ? &none : nullptr;
    indexHelper_ = std::make_unique<CramIndexHelper>(currentPath_, header ? header->n_targets : 0, name);
  }
  cram_ = openCramOutput(currentPath_, reference_, options_, header, writeHeader != 0);
  cram_fd* fd = cram_->descriptor();
  fd->container_ready = onContainerReady;
  fd->container_ready_user = this;
  lastTid_ = -2;
  metricsSaved_ = 0;
  basesInContainer_ = 0;
}

int CramWriter::onContainerReady(void* self, CramContainer* c) {
  auto* w = static_cast<CramWriter*>(self);
  w->dispatch(c);
  return 0;
}

int CramWriter::write(const bam1_t* record) {
  cram_fd* fd = cram_->descriptor();
  if (record->tid != lastTid_) {
    // Every container holds the reads of one contig.
    flush();
    lastTid_ = record->tid;
  }
  int rc = cram_->writeRecord(record);
  // A record that cannot be queued would be lost without a word.
  if (rc < 0) {
    std::string why = std::string("record ") + bamName(record) + " could not be queued";
    throw std::runtime_error(formatErrorMessage("Failed to write to cram file %s: %s\n", currentPath_.c_str(),
                                                why.c_str()));
  }
  basesInContainer_ += record->seq_len;
  if (basesInContainer_ >= basesPerContainer_ || cram_container_full(fd->ctr)) return flush();
  return rc;
}

int CramWriter::flush() {
  cram_fd* fd = cram_->descriptor();
  CramContainer* c = fd->ctr;
  if (!c) return 0;
  if (cram_seal_container(fd, c) < 0)
    throw std::runtime_error(lookupErrorFormat("CramWriter: Failed to encode container"));
  fd->ctr = nullptr;
  dispatch(c);
  return 0;
}

// Encodes a closed container here or on the pool, and files it in order.
// A closed container keeps its record copies (~3.5 MB for 10,000 short
// reads) until its encoding starts, and while every pool thread walks a
// shard of its own a queued one waits for the next flush: so at most one
// container per writer waits for the pool, and only when a pool thread is
// idle; otherwise this thread encodes it, and the next container reuses its
// records. Either way it starts from the saved metrics, as a queued one does.
void CramWriter::dispatch(CramContainer* c) {
  cram_fd* fd = cram_->descriptor();
  basesInContainer_ = 0;
  static ProfileTimer* timer = ProfileTimer::get("cram::encode_container");
  if (encodeQueue_ && metricsSaved_ > 0) {
    EncodeQueue& q = *encodeQueue_;
    Block* b = nullptr;
    if (!q.pending.empty()) {
      b = q.pending.front();
      q.pending.pop_front();
      // Not finished yet: help the pool until it is.
      if (b->future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) q.pool->run(0);
      finishBlock(b);
    } else {
      b = q.idle.front();
      q.idle.pop_front();
    }
    cram_restore_metrics(fd, c);
    if (q.pool->idleCount() > 0) {
      b->result = 0;
      b->fd = fd;
      b->container = c;
      b->future = q.pool->submit([b, fd, c]() {
        TimerScope scope(timer);
        b->result = cram_encode_container(fd, c);
      });
      q.pending.push_back(b);
      return;
    }
    q.idle.push_back(b);
    encodeAndFile(c, false);
    return;
  }
  encodeAndFile(c, true);
}

// Encodes a container on this thread and files it; `saveMetrics`: offers its
// metrics to the containers that follow.
void CramWriter::encodeAndFile(CramContainer* c, bool saveMetrics) {
  cram_fd* fd = cram_->descriptor();
  static ProfileTimer* timer = ProfileTimer::get("cram::encode_container");
  int rc;
  {
    TimerScope scope(timer);
    rc = cram_encode_container(fd, c);
  }
  if (rc < 0) {
    delete c;
    throw std::runtime_error(lookupErrorFormat("CramWriter: Failed to encode container"));
  }
  if (saveMetrics && cram_save_metrics(fd, c) == 0) ++metricsSaved_;
  fileContainer(c);
}

void CramWriter::finishBlock(Block* b) {
  // The task may not have started yet: wait before the block is touched.
  std::future<void> f = std::move(b->future);
  try {
    f.get();
  } catch (...) {
    delete b->container;
    b->container = nullptr;
    throw;
  }
  CramContainer* c = b->container;
  b->container = nullptr;
  if (b->result < 0) {
    delete c;
    throw std::runtime_error(lookupErrorFormat("CramWriter: Failed to encode container"));
  }
  fileContainer(c);
}

// Writes an encoded container: whole, or (a shard part) its slice data only.
void CramWriter::fileContainer(CramContainer* c) {
  cram_fd* fd = cram_->descriptor();
  int64_t offset = cram_->tell();
  if (buildIndex_ && writeHeader_) {
    std::vector<CramSliceRun> runs;
    for (int i = 0; cram_slice_runs(c, i, runs) == 0; ++i)
      for (const CramSliceRun& r : runs)
        entries_.push_back({r.ref_id, r.start - 1, r.span, offset, r.slice_offset, r.slice_size});
  }
  int rc = writeHeader_ ? cram_emit_container(fd, c) : cram_emit_slices(fd, c);
  if (rc < 0) {
    delete c;
    throw std::runtime_error(formatErrorMessage("Failed to write to cram file %s: %s\n", currentPath_.c_str(),
                                                cram_error_text(fd)));
  }
  if (writeHeader_) {
    delete c;
    if (indexHelper_) pushIndexEntries();
  } else {
    cramData_.containers.push_back(c);
    cramData_.offsets.push_back(offset);
  }
}

void CramWriter::pushIndexEntries() {
  for (const CramSliceEntry& e : entries_) indexHelper_->add(e);
  entries_.clear();
}

void CramWriter::drain() {
  if (!encodeQueue_) return;
  EncodeQueue& q = *encodeQueue_;
  while (!q.pending.empty()) {
    Block* b = q.pending.front();
    q.pending.pop_front();
    q.pool->run(0);
    finishBlock(b);
    q.idle.push_back(b);
  }
  encodeQueue_.reset();
}

void CramWriter::setThreadPool(thread_coop* pool) {
  drain();
  if (!pool || pool->workerCount() < 1) return;
  encodeQueue_ = std::make_unique<EncodeQueue>();
  encodeQueue_->pool = pool;
  encodeQueue_->blocks.resize(static_cast<std::size_t>(std::min(pool->workerCount(), 32)));
  for (Block& b : encodeQueue_->blocks) encodeQueue_->idle.push_back(&b);
}

void CramWriter::close() {
  if (!cram_) return;
  try {
    flush();
    drain();
    if (indexHelper_) pushIndexEntries();
    cram_->descriptor()->container_ready = nullptr;
    cram_->close();
    cram_.reset();
    if (indexHelper_) {
      indexHelper_->close();
      indexHelper_.reset();
    }
  } catch (...) {
    if (cram_) abandon();
    throw;
  }
  if (!writeHeader_) {
    auto data = std::make_unique<CramData>();
    data->containers.swap(cramData_.containers);
    data->offsets.swap(cramData_.offsets);
    data_ = std::move(data);
  }
}

ParallelCramWriter::ParallelCramWriter(std::string path, FAHandle* reference, Options options, int compressionLevel,
                                       std::unique_ptr<std::string> indexFile)
    : ParallelReadWriter(std::move(path), std::move(options), compressionLevel),
      reference_(reference),
      indexFile_(std::move(indexFile)) {}

ParallelCramWriter::~ParallelCramWriter() {
  try {
    close();
  } catch (const std::exception&) {
  }
}

void ParallelCramWriter::open(BamHeader* header) {
  if (!reference_) throw std::invalid_argument(lookupErrorFormat("CramWriter: cram output requires reference"));
  // A device or a pipe gets no index beside it.
  const bool regular = runFiles().writesToFile(path_);
  out_ = openCramOutput(path_, reference_, options_, header, true);
  std::string none;
  const std::string* name = indexFile_ ? indexFile_.get() : !regular ? &none : nullptr;
  indexHelper_ = std::make_unique<CramIndexHelper>(path_, header ? header->n_targets : 0, name);
}

void ParallelCramWriter::merge(std::unique_ptr<Result> result) {
  const std::string& part = result->path;
  if (part.empty()) return;  // a shard without records made no file
  std::unique_ptr<IOHandle> in = openIOHandle(part.c_str(), "r");
  if (!in) {
    failed_ = true;
    throw std::invalid_argument(formatErrorMessage("Failed to open file %s, %s\n", part.c_str(), std::strerror(errno)));
  }
  auto* data = dynamic_cast<CramData*>(result->data.get());
  cram_fd* fd = out_->descriptor();
  auto mergeFailed = [&]() {
    failed_ = true;
    int e = in->error() != 0 ? in->error() : errno;
    return std::invalid_argument(
        formatErrorMessage("Failed to merge tmp file %s, %s\n", part.c_str(), e ? std::strerror(e) : "cram write error"));
  };
  if (data) {
    for (std::size_t i = 0; i < data->containers.size(); ++i) {
      CramContainer* c = data->containers[i];
      int64_t p = out_->tell();
      errno = 0;
      if (cram_renumber_container(fd, c) < 0) throw mergeFailed();
      // A part that cannot be positioned cannot be copied from.
      if (data->offsets[i] < 0 || in->seek(data->offsets[i], SEEK_SET) != data->offsets[i]) throw mergeFailed();
      if (const int rc = cram_emit_container_to(fd, c, in.get()); rc < 0) {
        if (rc == -2) throw mergeFailed();
        // The output failed, not the part: name the file the user gave.
        failed_ = true;
        throw std::runtime_error(
            formatErrorMessage("Failed to write to cram file %s: %s\n", path_.c_str(), cram_error_text(fd)));
      }
      std::vector<CramSliceRun> runs;
      for (int k = 0; cram_slice_runs(c, k, runs) == 0; ++k)
        for (const CramSliceRun& r : runs) indexHelper_->add({r.ref_id, r.start - 1, r.span, p, r.slice_offset, r.slice_size});
    }
  }
  (void)in->close();
  runFiles().removeOwnFile(part);
}

void ParallelCramWriter::close() {
  if (failed_) {
    // Neither an end-of-file container nor an index for a file that lacks parts.
    indexHelper_.reset();
    if (out_ && out_->descriptor()) out_->descriptor()->mode = 'a';
    if (out_) {
      try {
        out_->close();
      } catch (const std::exception&) {
      }
    }
    out_.reset();
    return;
  }
  if (indexHelper_) {
    indexHelper_->close();
    indexHelper_.reset();
  }
  if (out_) {
    out_->close();
    out_.reset();
  }
}

namespace {

// The factories take the two keys that belong to the CRAM writers out of
// their own copy of the options.
std::unique_ptr<std::string> takeIndexFile(ReadWriter::Options& options) {
  auto it = options.find("output_index_file");
  if (it == options.end()) return nullptr;
  auto name = std::make_unique<std::string>(it->second);
  options.erase(it);
  return name;
}

std::unique_ptr<ReadWriter> makeCramWriter(const std::string& path, FAHandle* reference,
                                           const ReadWriter::Options& options, int level) {
  ReadWriter::Options own = options;
  int64_t bases = 10485760;
  if (auto it = own.find("bases_per_container"); it != own.end()) {
    bases = std::strtoll(it->second.c_str(), nullptr, 10);
    own.erase(it);
  }
  auto index = takeIndexFile(own);
  return std::make_unique<CramWriter>(path, reference, std::move(own), level, bases, std::move(index));
}

std::unique_ptr<ParallelReadWriter> makeParallelCramWriter(const std::string& path, FAHandle* reference,
                                                           const ReadWriter::Options& options, int level) {
  ReadWriter::Options own = options;
  own.erase("bases_per_container");
  auto index = takeIndexFile(own);
  return std::make_unique<ParallelCramWriter>(path, reference, std::move(own), level, std::move(index));
}

}  // namespace

void registerCramWriters() {
  ReadWriter::registerCram(makeCramWriter);
  ParallelReadWriter::registerCram(makeParallelCramWriter);
}
