// HTTPFile.h: a read-only object on an HTTP(S) server as a random-access
// stream: one HEAD when opened, one ranged GET per 1 MiB buffer fill.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "base/http/HTTPRequest.h"
#include "readdata/stream/BufferIOHandle.h"

class HTTPAuth;
class HTTPClient;

// Requests go through defaultHTTPClient() and hold no connection between
// them. Each request is tried 3 times; a final failure prints the request
// (credentials masked) and the response to standard error. A fill takes only
// a 206 answer with exactly the requested range (or a 200 with the whole
// object when the range is all of it): anything else is retried, then EIO, so
// no byte ever lands at a wrong offset. Size and modification time come from
// the HEAD and are never refreshed; clones share them and send no request.
class HTTPFile : public BufferIOHandle {
 public:
  static constexpr std::size_t kBufferSize = 1048576;

  // Opens `url` ("http://..." or "https://..."). On failure error() and errno
  // are EROFS (a write mode), ENOENT (404), EACCES (403) or EIO.
  HTTPFile(const char* url, const char* mode);
  ~HTTPFile() override;

  [[nodiscard]] std::unique_ptr<IOHandle> clone() override;
  [[nodiscard]] std::unique_ptr<IOHandle> open(const char* path, const char* mode) override;
  int close() override;
  // Sizes below 1 MiB are raised to it.
  int set_buffer_size(std::size_t size) override;
  [[nodiscard]] ssize_t write(const void* src, std::size_t n) override;  // EBADF
  [[nodiscard]] int flush() override;                                     // EBADF
  // Any position in [0, size]; sends no request.
  [[nodiscard]] std::int64_t seek(std::int64_t pos, int whence) override;
  std::int64_t size() override { return content_length; }
  std::int64_t mtime() override { return last_modified; }

 protected:
  struct CloneOf {};
  HTTPFile(CloneOf, const HTTPFile& source);
  // The URL-less part of construction: a read-mode 1 MiB buffer; false (with
  // EROFS) for a write mode.
  explicit HTTPFile(const char* mode);

  int fill() override;
  // The HEAD request: size and modification time. False after setting errnum.
  bool stat();

  HTTPClient* client;
  HTTPAuth* auth;
  HTTPRequest request;
  std::int64_t content_length = -1;
  std::int64_t last_modified = -1;
};
