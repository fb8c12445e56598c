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
// (credentials masked) and the response to standard error (but for a HEAD
// answered 404, which the words alone say), and error_text() then says what
// the server (or a proxy) answered. A server that stays silent
// through the 3 attempts of a request (each bounded by httpStallSeconds) is
// not asked again in this process: later requests to its scheme, host and
// port fail at once, so that a run whose server went silent ends. A fill takes only
// a 206 answer with exactly the requested range (or a 200 with the whole
// object when the range is all of it): anything else is retried, then EIO, so
// no byte ever lands at a wrong offset. Size and modification time come from
// the HEAD and are never refreshed; clones share them and send no request.
class HTTPFile : public BufferIOHandle {
 public:
  static constexpr std::size_t kBufferSize = 1048576;

  // Opens `url` ("http://..." or "https://..."). On failure error() and errno
  // are EROFS (a write mode), EINVAL (a URL with user information: requests
  // to servers carry no credentials, so it is refused before any request),
  // ENOENT (404), EACCES (403), ETIMEDOUT (a silent server) or EIO, and
  // error_text() says why (the refusal, or what the server answered), for
  // openFailureText to give the caller's message.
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
  // After a failed request: what the server or proxy answered (see
  // describeFailure), else the text of error().
  const char* error_text() override;

 protected:
  struct CloneOf {};
  HTTPFile(CloneOf, const HTTPFile& source);
  // The URL-less part of construction: a read-mode 1 MiB buffer; false (with
  // EROFS) for a write mode.
  explicit HTTPFile(const char* mode);

  int fill() override;
  // The HEAD request: size and modification time. False after setting errnum.
  bool stat();
  // Up to 3 attempts of `request` as it stands; true when `accept` takes the
  // response. After a failure, failure_ says what the last answer was; a 2xx
  // answer refused is shown by its size and `wanted` (what was asked).
  template <typename Accept>
  bool attempt(HTTPResponse& response, Accept accept, const std::string& wanted);

  HTTPClient* client;
  HTTPAuth* auth;
  HTTPRequest request;
  std::int64_t content_length = -1;
  std::int64_t last_modified = -1;
  std::string askedUrl_;  // the URL first asked for, masked, for messages
  std::string failure_;   // what the last failed request was answered
};
