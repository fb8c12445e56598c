// ParallelBamWriter.cpp: header part, appending shard parts through the writer
// thread, and the final index.
#include "readdata/bam/ParallelBamWriter.h"

#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamIndexHelper.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/stream/AsyncWriteHelper.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/stream/POSIXIOHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <future>
#include <thread>
#include <utility>

namespace {

constexpr int64_t kEofBlockSize = 28;
constexpr std::size_t kHeaderCopyPiece = 16384;

// Reads until n bytes or the end of the file: the count read, or -1 (errno set).
ssize_t readFully(int fd, unsigned char* dst, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, dst + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// A part that ends before the size measured when it was opened was cut or
// changed under the writer: an error, never a retry.
[[noreturn]] void throwShortRead(const std::string& path, ssize_t r, int64_t at) {
  if (r < 0) throw std::runtime_error(formatErrorMessage("Failed to read file %s: %s\n", path.c_str(), std::strerror(errno)));
  throw std::runtime_error(formatErrorMessage("Failed to read file %s, corrupted/truncated file at offset %ld\n",
                                              path.c_str(), static_cast<long>(at)));
}

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

}  // namespace

ParallelBamWriter::ParallelBamWriter(std::string path, Options options, int compressionLevel)
    : ParallelReadWriter(std::move(path), std::move(options), compressionLevel) {}

ParallelBamWriter::~ParallelBamWriter() {
  try {
    close();
  } catch (const std::exception&) {
  }
}

// The header part, a file of the run's own beside the output, lives only while
// the header thread copies it; a run that fails meanwhile removes it too.
namespace {
struct HeaderPart {
  std::string path;
  explicit HeaderPart(std::string p) : path(std::move(p)) {}
  ~HeaderPart() {
    runFiles().removeOwnFile(path);
  }
  HeaderPart(const HeaderPart&) = delete;
  HeaderPart& operator=(const HeaderPart&) = delete;
};
}  // namespace

void ParallelBamWriter::open(BamHeader* header) {
  // A device or a pipe gets no index beside it.
  const bool regular = runFiles().writesToFile(path_);
  std::string indexPath = regular ? path_ + ".bai" : std::string();
  if (auto it = options_.find("output_index_file"); it != options_.end()) indexPath = it->second;

  // The output first, so that an output that cannot be opened is the one named.
  if (path_ == "-") out_ = std::make_unique<POSIXIOHandle>(1, true);
  else out_ = openIOHandle(path_.c_str(), "w");
  if (!out_ || out_->error() != 0) {
    int e = out_ ? out_->error() : errno;
    out_.reset();
    throw std::invalid_argument(formatErrorMessage("Failed to open file %s, %s\n", path_.c_str(), std::strerror(e)));
  }
  (void)out_->set_buffer_size(WriteBuffer::kCapacity);
  // Here rather than on the header thread: the shards' parts would otherwise
  // meet the first read out of the index's reach before anyone waited for it.
  if (!indexPath.empty() && header) requireIndexableContigs(header, path_);

  // The header goes through the same BAM output path as a whole file, which
  // also makes the index over every header contig, starting after the header.
  auto headerPart = std::make_unique<HeaderPart>(runFiles().makeFile({}, path_ + "_-1", 0));
  if (headerPart->path.empty())
    throw std::runtime_error(formatErrorMessage("Failed to create a temporary file beside %s: %s\n", path_.c_str(),
                                                std::strerror(errno)));
  // Compressed and copied on a thread of its own while the shards are
  // traversed: the header of a draft assembly's million contigs is megabytes.
  // The first merge or the close waits for it.
  // Detached, and its end told through the future: a run stopped by a signal
  // before then exits without joining it.
  std::promise<void> done;
  headerDone_ = done.get_future();
  std::thread([this, header, indexPath, part = std::move(headerPart), done = std::move(done)]() mutable {
    try {
      writeHeaderPart(header, part->path, indexPath);
      part.reset();
      done.set_value();
    } catch (...) {
      part.reset();
      done.set_exception(std::current_exception());
    }
  }).detach();
}

void ParallelBamWriter::writeHeaderPart(BamHeader* header, const std::string& headerPath,
                                        const std::string& indexPath) {
  BamOutput part =
      openBamOutput(headerPath, header, 1, compressionLevel_, indexPath, indexPath.empty() ? 0 : 1, path_);
  index_ = std::move(part.index);
  indexHelper_ = std::move(part.indexHelper);
  part.bam->close();
  part.bam.reset();

  Fd in(::open(headerPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0)
    throw std::invalid_argument(formatErrorMessage("Failed to open file %s, %s\n", headerPath.c_str(), std::strerror(errno)));
  off_t eofAt = ::lseek(in.fd, -kEofBlockSize, SEEK_END);
  if (eofAt < 0)
    throw std::runtime_error(formatErrorMessage("Failed to seek in file %s: %s\n", headerPath.c_str(), std::strerror(errno)));
  offset_ = eofAt;
  ssize_t r = readFully(in.fd, eofBlock_, kEofBlockSize);
  if (r != kEofBlockSize) throwShortRead(headerPath, r, eofAt + (r > 0 ? r : 0));
  if (::lseek(in.fd, 0, SEEK_SET) < 0)
    throw std::runtime_error(formatErrorMessage("Failed to seek in file %s: %s\n", headerPath.c_str(), std::strerror(errno)));

  unsigned char piece[kHeaderCopyPiece];
  for (int64_t done = 0; done < offset_;) {
    std::size_t n = static_cast<std::size_t>(std::min<int64_t>(offset_ - done, kHeaderCopyPiece));
    r = readFully(in.fd, piece, n);
    if (r != static_cast<ssize_t>(n)) throwShortRead(headerPath, r, done + (r > 0 ? r : 0));
    if (out_->write(piece, n) != static_cast<ssize_t>(n))
      throw std::invalid_argument(
          formatErrorMessage("Failed to write to file %s, %s\n", path_.c_str(), std::strerror(out_->error())));
    done += static_cast<int64_t>(n);
  }
  writer_ = std::make_unique<AsyncWriteHelper>(out_.get(), path_);
}

void ParallelBamWriter::finishOpen() {
  if (!headerDone_.valid()) return;
  try {
    headerDone_.get();  // leaves the future without a state
  } catch (...) {
    failed_ = true;
    throw;
  }
}

void ParallelBamWriter::merge(std::unique_ptr<Result> result) {
  try {
    finishOpen();
    auto* data = dynamic_cast<BamIndexData*>(result->data.get());
    if (indexHelper_) mergeIndexData(indexHelper_.get(), data, static_cast<uint64_t>(offset_) << 16);

    const std::string& part = result->path;
    if (part.empty()) return;  // a shard without records made no file
    Fd in(::open(part.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
      throw std::runtime_error(formatErrorMessage("Failed to open file %s: %s\n", part.c_str(), std::strerror(errno)));
    struct stat st;
    if (::fstat(in.fd, &st) != 0)
      throw std::runtime_error(formatErrorMessage("Failed to get stat for file %s: %s\n", part.c_str(), std::strerror(errno)));
    if (st.st_size < kEofBlockSize) throw std::runtime_error(formatErrorMessage("Corrupted file %s\n", part.c_str()));
    int64_t n = st.st_size - kEofBlockSize;
    offset_ += n;
    copyPart(in.fd, part, n);
    ::close(in.fd);
    in.fd = -1;
    runFiles().removeOwnFile(part);
  } catch (...) {
    failed_ = true;
    throw;
  }
}

void ParallelBamWriter::copyPart(int fd, const std::string& part, int64_t size) {
  for (int64_t done = 0; done < size;) {
    WriteBuffer* b = writer_->takeFree();
    std::size_t want = static_cast<std::size_t>(std::min<int64_t>(size - done, b->capacity));
    ssize_t r = readFully(fd, b->data.get(), want);
    if (r != static_cast<ssize_t>(want)) {
      writer_->returnFree(b);
      throwShortRead(part, r, done + (r > 0 ? r : 0));
    }
    b->count = static_cast<int32_t>(r);
    b->written = 0;
    b->error = 0;
    done += r;
    writer_->queueFull(b);
  }
}

// Leaves the output without its end-of-file block and without an index.
void ParallelBamWriter::abandon() {
  writer_.reset();
  if (out_) (void)out_->close();
  out_.reset();
  indexHelper_.reset();
  index_.reset();
}

void ParallelBamWriter::close() {
  if (headerDone_.valid()) {
    try {
      finishOpen();
    } catch (...) {
      abandon();
      throw;
    }
  }
  if (failed_) {
    abandon();
    return;
  }
  if (writer_) {
    std::unique_ptr<AsyncWriteHelper> writer = std::move(writer_);
    try {
      writer->finish();
    } catch (...) {
      failed_ = true;
      abandon();
      throw;
    }
  }
  if (out_) {
    if (indexHelper_) indexHelper_->finish(static_cast<uint64_t>(offset_) << 16, 0);
    if (out_->write(eofBlock_, kEofBlockSize) != kEofBlockSize) {
      int e = out_->error();
      failed_ = true;
      abandon();
      throw std::invalid_argument(formatErrorMessage("Failed to write to file %s, %s\n", path_.c_str(), std::strerror(e)));
    }
    int rc = out_->close();
    int e = out_->error();
    out_.reset();
    if (rc != 0) {
      failed_ = true;
      abandon();
      throw std::runtime_error(formatErrorMessage("Failed to close file %s: %s\n", path_.c_str(), std::strerror(e)));
    }
  }
  if (indexHelper_) {
    indexHelper_->close();
    indexHelper_.reset();
  }
  if (index_) {
    std::unique_ptr<BamIndex> index = std::move(index_);
    index->save();
  }
}
