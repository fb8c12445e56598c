// HTTPFile.cpp: the HEAD that opens a remote object, ranged GETs that fill the
// buffer, and positioning without requests.
#include "readdata/stream/HTTPFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

#include "base/http/HTTPAuth.h"
#include "base/http/HTTPClient.h"
#include "base/http/HTTPFailure.h"
#include "base/http/HTTPText.h"

namespace {

constexpr int kAttempts = 3;

// A whole decimal number, nothing else.
bool parseCount(const std::string& text, std::int64_t& out) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  out = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// "bytes FIRST-LAST/SIZE" or "bytes */SIZE" (RFC 7233 4.2); -1 for a part
// that is "*" or missing.
bool parseContentRange(const std::string& text, std::int64_t& first, std::int64_t& last,
                       std::int64_t& size) {
  if (text.rfind("bytes ", 0) != 0) return false;
  std::size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  std::string range = text.substr(6, slash - 6), total = text.substr(slash + 1);
  first = last = size = -1;
  if (total != "*" && !parseCount(total, size)) return false;
  if (range == "*") return true;
  std::size_t dash = range.find('-');
  return dash != std::string::npos && parseCount(range.substr(0, dash), first) &&
         parseCount(range.substr(dash + 1), last);
}

std::int64_t parseHttpDate(const std::string& text) {
  for (const char* format :
       {"%a, %d %b %Y %H:%M:%S %Z", "%A, %d-%b-%Y %H:%M:%S %Z", "%a %b %e %H:%M:%S %Y"}) {
    std::tm tm{};
    if (strptime(text.c_str(), format, &tm) == nullptr) continue;
    // RFC 850 dates carry two-digit years (RFC 7231 7.1.1.1): 70-99 are 19xx.
    if (tm.tm_year < 0 && tm.tm_year >= -1900) tm.tm_year += tm.tm_year < 70 - 1900 ? 2000 : 1900;
    return timegm(&tm);
  }
  return -1;
}

const std::string* header(const HTTPResponse& response, const char* name) {
  auto it = response.headers.find(name);
  return it == response.headers.end() ? nullptr : &it->second;
}

// The servers that stayed silent through every attempt of a request, by
// scheme, host and port: asking them again would only make the run wait
// another round of stall bounds for each later request.
class SilentServers {
 public:
  static SilentServers& instance() {
    static SilentServers servers;
    return servers;
  }
  static std::string key(const HTTPRequest& r) { return r.scheme + "://" + lowerCase(r.host) + ":" + r.port; }
  bool contains(const HTTPRequest& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_.count(key(r)) != 0;
  }
  void add(const HTTPRequest& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    keys_.insert(key(r));
  }

 private:
  std::mutex mutex_;
  std::set<std::string> keys_;
};

}  // namespace

HTTPFile::HTTPFile(const char* mode)
    : BufferIOHandle(false, kBufferSize), client(&defaultHTTPClient()), auth(&defaultHTTPAuth()) {
  if (mode[0] == 'w') errno = errnum = EROFS;
}

HTTPFile::HTTPFile(const char* url, const char* mode) : HTTPFile(mode) {
  if (errnum != 0) return;
  request.setUrl(url);
  askedUrl_ = maskUrlSecrets(url);
  // Requests to servers carry no credentials of their own, so a user name and
  // password in the URL would never be used, only printed and stored.
  if (!request.user.empty() || !request.password.empty()) {
    failure_ =
        "a user name or password in the URL is not supported: requests to servers carry no credentials; give the "
        "URL without them (a presigned URL carries its own)";
    errno = errnum = EINVAL;
    return;
  }
  stat();
}

HTTPFile::HTTPFile(CloneOf, const HTTPFile& source)
    : BufferIOHandle(false, kBufferSize),
      client(source.client),
      auth(source.auth),
      request(source.request),
      content_length(source.content_length),
      last_modified(source.last_modified),
      askedUrl_(source.askedUrl_) {
  shared = true;
}

HTTPFile::~HTTPFile() = default;

const char* HTTPFile::error_text() {
  return failure_.empty() ? IOHandle::error_text() : failure_.c_str();
}

template <typename Accept>
bool HTTPFile::attempt(HTTPResponse& response, Accept accept, const std::string& wanted) {
  if (askedUrl_.empty()) askedUrl_ = request.maskedUrl();
  SilentServers& silent = SilentServers::instance();
  bool sent = false, allStalled = true;
  for (int i = 0; i < kAttempts; ++i) {
    if (silent.contains(request)) break;
    response = HTTPResponse();
    sent = true;
    if (client->perform(request, response, *auth) && accept(response)) {
      failure_.clear();
      return true;
    }
    allStalled = allStalled && response.stalled;
  }
  if (!sent) {
    response = HTTPResponse();
    response.stalled = true;
    response.body = request.host + " stayed silent earlier in this run and is not asked again\n";
  } else {
    if (allStalled) silent.add(request);
    HTTPResponse shown = response;
    // A 2xx body is the object's data (the wrong part of it), not a text.
    std::string data;
    if (shown.status / 100 == 2 && !shown.stalled) {
      data = std::to_string(shown.body.size()) + " bytes" + (wanted.empty() ? "" : ", " + wanted);
      shown.body = "(" + data + ")\n";
    }
    // A HEAD answered 404 is said whole by the failure: it is how an index
    // lookup learns that a name it tries is not there.
    if (request.method != "HEAD" || response.status != 404 || !response.proxy.empty()) request.dump(shown);
    failure_ = describeFailure(request, response, askedUrl_);
    if (!data.empty()) failure_ += ": " + data;
    return false;
  }
  failure_ = describeFailure(request, response, askedUrl_);
  return false;
}

bool HTTPFile::stat() {
  std::string method = request.method;
  request.method = "HEAD";
  HTTPResponse response;
  bool ok = attempt(response, [](const HTTPResponse& r) { return r.status == 200; }, "");
  request.method = method;
  if (!ok) {
    errno = errnum = response.stalled        ? ETIMEDOUT
                     : !response.proxy.empty() ? EIO
                     : response.status == 404  ? ENOENT
                     : response.status == 403  ? EACCES
                                               : EIO;
    return false;
  }
  // Without a size the object would read as empty: take it from a
  // Content-Range if there is one, else refuse the object.
  const std::string* length = header(response, "content-length");
  const std::string* range = header(response, "content-range");
  std::int64_t first, last, total;
  if (length != nullptr && parseCount(*length, content_length)) {
  } else if (range != nullptr && parseContentRange(*range, first, last, total) && total >= 0) {
    content_length = total;
  } else {
    failure_ = "the server's reply to HEAD gives no usable size";
    errno = errnum = EIO;
    return false;
  }
  const std::string* modified = header(response, "last-modified");
  last_modified = modified ? parseHttpDate(*modified) : -1;
  return true;
}

int HTTPFile::fill() {
  cursor = buffer.get();
  available = 0;
  std::int64_t first = offset;
  std::int64_t end = std::min(content_length, offset + buffer_size);
  if (first >= end) return 0;
  std::int64_t last = end - 1, want = end - first;
  char range[64];
  std::snprintf(range, sizeof range, "bytes=%lld-%lld", static_cast<long long>(first),
                static_cast<long long>(last));
  request.headers["Range"] = range;
  auto exact = [&](const HTTPResponse& response) {
    const std::int64_t got = static_cast<std::int64_t>(response.body.size());
    if (response.status == 206) {
      std::int64_t from, to, total;
      const std::string* cr = header(response, "content-range");
      return got == want &&
             (cr == nullptr || (parseContentRange(*cr, from, to, total) && from == first && to == last));
    }
    // A server that ignores Range sends the whole object: right only when
    // that is exactly the range asked for.
    return response.status == 200 && first == 0 && want == content_length && got == content_length;
  };
  HTTPResponse response;
  if (attempt(response, exact, "not the " + std::to_string(want) + " bytes of " + range)) {
    std::memcpy(buffer.get(), response.body.data(), response.body.size());
    available = static_cast<std::int64_t>(response.body.size());
    offset += available;
    return 0;
  }
  errnum = response.stalled ? ETIMEDOUT : EIO;
  return -1;
}

std::unique_ptr<IOHandle> HTTPFile::clone() {
  return std::unique_ptr<IOHandle>(new HTTPFile(CloneOf{}, *this));
}

std::unique_ptr<IOHandle> HTTPFile::open(const char* path, const char* mode) {
  return openIOHandle(path, mode);
}

int HTTPFile::close() { return errnum != 0 ? -1 : 0; }

int HTTPFile::set_buffer_size(std::size_t size) {
  if (size > 0 && size < kBufferSize) size = kBufferSize;
  return BufferIOHandle::set_buffer_size(size);
}

ssize_t HTTPFile::write(const void*, std::size_t) {
  errnum = EBADF;
  return -1;
}

int HTTPFile::flush() {
  errnum = EBADF;
  return -1;
}

std::int64_t HTTPFile::seek(std::int64_t pos, int whence) {
  if (pos == 0 && whence == SEEK_CUR) return tell();
  std::int64_t target;
  switch (whence) {
    case SEEK_SET: target = pos; break;
    case SEEK_CUR: target = tell() + pos; break;
    case SEEK_END: target = content_length + pos; break;
    default: errnum = EINVAL; return -1;
  }
  if (target < 0 || target > content_length) {
    errnum = EINVAL;
    return -1;
  }
  (void)seekInBuffer(target);
  return target;
}
