// AsyncWriteHelper.cpp: the writer thread of the sharded BAM writer.
#include "readdata/stream/AsyncWriteHelper.h"

#include "base/errors/ErrorFormatCatalog.h"
#include "base/threads/ThreadCoop.h"
#include "readdata/stream/IOHandle.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace {

[[noreturn]] void throwWriteError(const std::string& path, int error) {
  throw std::runtime_error(formatErrorMessage("Failed to write to file %s, %s\n", path.c_str(), std::strerror(error)));
}

}  // namespace

AsyncWriteHelper::AsyncWriteHelper(IOHandle* out, std::string path)
    : out_(out), path_(std::move(path)), pool_(std::make_unique<thread_coop>()) {
  for (int i = 0; i < kBuffers; ++i) {
    auto b = std::make_unique<WriteBuffer>();
    // Left uninitialised: only the `count` bytes a filler wrote are ever read,
    // and zeroing 4 MiB up front faulted in every page at start-up.
    b->data = std::make_unique_for_overwrite<unsigned char[]>(WriteBuffer::kCapacity);
    freeBuffers_.push(b.get());
    buffers_.push_back(std::move(b));
  }
  try {
    pool_->startWorker([this] { run(); });
  } catch (const std::system_error& e) {
    // The system refused one more thread (a process or memory limit).
    throw std::runtime_error(formatErrorMessage("Failed to start the writer thread for file %s: %s\n",
                                                path_.c_str(), e.code().message().c_str()));
  }
}

AsyncWriteHelper::~AsyncWriteHelper() { stop(); }

void AsyncWriteHelper::run() {
  while (WriteBuffer* b = fullBuffers_.pop()) {
    ssize_t put = out_->write(b->data.get(), static_cast<std::size_t>(b->count));
    b->written = put == b->count ? b->count : 0;
    if (b->written != b->count) {
      int e = out_->error();
      b->error = e != 0 ? e : EIO;
    }
    freeBuffers_.push(b);
  }
}

WriteBuffer* AsyncWriteHelper::takeFree() {
  WriteBuffer* b = freeBuffers_.pop();
  if (b->written != b->count) {
    int e = b->error;
    freeBuffers_.push(b);
    throwWriteError(path_, e);
  }
  return b;
}

void AsyncWriteHelper::returnFree(WriteBuffer* b) { freeBuffers_.push(b); }

void AsyncWriteHelper::queueFull(WriteBuffer* b) { fullBuffers_.push(b); }

// The worker leaves run() once the full queue is closed and drained, and the
// pool once its owner's reference is dropped.
void AsyncWriteHelper::stop() {
  if (stopped_) return;
  stopped_ = true;
  fullBuffers_.close();
  pool_->release();
  pool_->join();
}

void AsyncWriteHelper::finish() {
  stop();
  freeBuffers_.close();
  int error = 0;
  while (WriteBuffer* b = freeBuffers_.pop())
    if (b->written != b->count && error == 0) error = b->error;
  if (error != 0) throwWriteError(path_, error);
}
