// IOHandle.cpp: the interface's default operations, formatted output and the
// openers.
#include "readdata/stream/IOHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/text/UrlText.h"
#include "readdata/stream/BGZFHandle.h"
#include "readdata/stream/HTTPFile.h"
#include "readdata/stream/POSIXIOHandle.h"
#include "readdata/stream/S3File.h"

// Supplies the operations a stream kind need not write itself, built on the virtual seek, read and
// write, and turns a path into the stream that serves it. openIOHandle picks the class by prefix,
// constructs it and then asks error(), because a constructor reports failure only through that
// number. The cause of a failed open goes into a per-thread record that openFailureText matches by
// path, so ask on the same thread before another open fails there. openIOHandleGz and getFileSize
// use the same opener and share that record.
IOHandle::~IOHandle() = default;

int IOHandle::set_buffer_size(std::size_t) { return 0; }

// Works in chunks of at most 1024 bytes: from 100 to 2600 it moves 1024, 1024 and 452. The read
// position of src is moved and not restored. An empty range still seeks src, then returns 0.
int IOHandle::copy_range(IOHandle* src, std::int64_t from, std::int64_t to, BlockMap*) {
  if (src->seek(from, SEEK_SET) < 0) return -2;
  char chunk[1024];
  while (from < to) {
    ssize_t got = src->read(chunk, static_cast<std::size_t>(
                                       std::min<std::int64_t>(to - from, sizeof chunk)));
    if (got < 0) return -2;
    if (got == 0) break;  // the source ended early: copy what there was
    if (write(chunk, static_cast<std::size_t>(got)) != got) return -3;
    from += got;
  }
  return 0;
}

std::int64_t IOHandle::size() {
  // The position is saved and put back, so that the caller's next read is not disturbed. A stream
  // that refuses the position query has no size here.
  std::int64_t here = seek(0, SEEK_CUR);
  if (here < 0) return -1;
  std::int64_t end = seek(0, SEEK_END);
  if (seek(here, SEEK_SET) < 0) return -1;
  return end;
}

std::int64_t IOHandle::mtime() { return -1; }

int IOHandle::set_block_callback(thread_coop*, BlockCallback, void*) { return 0; }

std::int64_t IOHandle::voffset() { return -1; }

int IOHandle::error() { return errnum; }

const char* IOHandle::error_text() { return std::strerror(errnum); }

std::string IOHandle::error_where() { return {}; }

std::string readErrorText(IOHandle& stream) {
  std::string text = stream.error_text();
  if (std::string where = stream.error_where(); !where.empty()) text += " (" + where + ")";
  return text;
}

int IOHandle::vprintf(const char* fmt, va_list args) {
  char stackBuf[1024];
  va_list again;
  // The first vsnprintf uses up args, so a second pass over long text needs its own copy, ended on
  // each way out.
  va_copy(again, args);
  int len = std::vsnprintf(stackBuf, sizeof stackBuf, fmt, args);
  if (len < 0) {
    va_end(again);
    errnum = EINVAL;
    return -1;
  }
  ssize_t put;
  // len leaves out the terminating zero: 1023 characters fit the stack buffer, 1024 would lose the
  // last one and go to the heap.
  if (static_cast<std::size_t>(len) < sizeof stackBuf) {
    put = write(stackBuf, static_cast<std::size_t>(len));
  } else {
    std::vector<char> heap(static_cast<std::size_t>(len) + 1);
    std::vsnprintf(heap.data(), heap.size(), fmt, again);
    put = write(heap.data(), static_cast<std::size_t>(len));
  }
  va_end(again);
  return static_cast<int>(put);
}

int IOHandle::printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int put = vprintf(fmt, args);
  va_end(args);
  return put;
}

namespace {

// This thread's last failed open: its path and the cause its caller reports.
struct OpenFailure {
  std::string path;
  std::string text;
};
thread_local OpenFailure tLastOpenFailure;

}  // namespace

std::unique_ptr<IOHandle> openIOHandle(const char* path, const char* mode) {
  std::unique_ptr<IOHandle> stream;
  if (std::strncmp(path, "s3://", 5) == 0)
    stream = std::make_unique<S3File>(path, mode);
  else if (std::strncmp(path, "http://", 7) == 0 || std::strncmp(path, "https://", 8) == 0)
    stream = std::make_unique<HTTPFile>(path, mode);
  else
    stream = std::make_unique<POSIXIOHandle>(path, mode);
  if (stream->error() != 0) {
    int saved = stream->error();
    std::string text = std::strerror(saved);
    // Adds the stream's own words only when they differ from the errno text, which would otherwise
    // appear twice. They are copied before the reset below, since they may live inside the stream.
    if (const char* said = stream->error_text(); text != said) text += std::string(": ") + said;
    tLastOpenFailure = {path, std::move(text)};
    stream.reset();
    // Destroying the stream can change errno, so it is set again last.
    errno = saved;
    return nullptr;
  }
  return stream;
}

std::string openFailureText(const std::string& path) {
  return tLastOpenFailure.path == path ? tLastOpenFailure.text : std::strerror(errno);
}

bool hasGzExtension(const char* path) {
  // A URL's query is no part of its name: x.vcf.gz?sig=.. is block-gzipped.
  const std::string base = splitPathQuery(path).base;
  const char* slash = std::strrchr(base.c_str(), '/');
  const char* name = slash ? slash + 1 : base.c_str();
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr && std::strcmp(dot + 1, "gz") == 0;
}

std::unique_ptr<IOHandle> openIOHandleGz(const char* path, const char* mode) {
  std::unique_ptr<IOHandle> stream = openIOHandle(path, mode);
  if (!stream || !hasGzExtension(path)) return stream;
  return std::make_unique<BGZFHandle>(std::move(stream), -1);
}

std::int64_t getFileSize(const char* path) {
  // Mode "q" keeps the open from waiting on a FIFO that has no writer.
  std::unique_ptr<IOHandle> stream = openIOHandle(path, "q");
  return stream ? stream->size() : -1;
}

int parseCompressLevel(const char* mode) {
  // The "u" is tested first, so "wu6" gives 0. Otherwise the whole run of digits counts and its
  // range is not checked: "w10" gives 10.
  if (std::strchr(mode, 'u') != nullptr) return 0;
  const char* digit = std::strpbrk(mode, "0123456789");
  if (digit == nullptr) return -1;
  return static_cast<int>(std::strtol(digit, nullptr, 10));
}
