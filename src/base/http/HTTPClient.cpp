// HTTPClient.cpp: proxy selection, one exchange per connection, redirects and
// 429 pauses.
#include "base/http/HTTPClient.h"

#include <openssl/err.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/http/HTTPAuth.h"
#include "base/http/HTTPFailure.h"
#include "base/http/HTTPOpener.h"
#include "base/http/HTTPProxyOpener.h"
#include "base/http/HTTPRequest.h"
#include "base/http/SOCKS5Opener.h"

namespace {

constexpr int kMaxAttempts = 5;

// Points the request at a Location value. Absolute URLs replace scheme, host,
// port, path and query; "//host/..." keeps the scheme; a path replaces path
// and query, and a relative one is taken from the current path's folder. False
// when nothing usable is there.
bool redirect(HTTPRequest& request, const std::string& location) {
  if (location.empty()) return false;
  std::string value = location.rfind("//", 0) == 0 ? request.scheme + ":" + location : location;
  std::string target;
  if (std::size_t sep = value.find("://"); sep != std::string::npos) {
    std::string rest = value.substr(sep + 3);
    // User information in a Location is never sent: only its host counts.
    if (std::size_t at = rest.substr(0, rest.find('/')).rfind('@'); at != std::string::npos)
      rest.erase(0, at + 1);
    std::size_t colon = rest.find(':'), slash = rest.find('/');
    std::string host, port;
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1, slash == std::string::npos ? std::string::npos : slash - colon - 1);
    } else {
      host = rest.substr(0, slash);
    }
    if (host.empty() || sep == 0) return false;
    request.scheme = value.substr(0, sep);
    request.host = host;
    request.port = port;
    target = slash == std::string::npos ? "/" : rest.substr(slash);
  } else if (value[0] == '/') {
    target = value;
  } else {
    std::size_t lastSlash = request.path.rfind('/');
    target = (lastSlash == std::string::npos ? "/" : request.path.substr(0, lastSlash + 1)) + value;
  }
  std::size_t q = target.find('?');
  request.path = target.substr(0, q);
  request.query = q == std::string::npos ? "" : target.substr(q + 1);
  return true;
}

bool sameOrigin(const HTTPRequest& a, const HTTPRequest& b) {
  return a.scheme == b.scheme && strcasecmp(a.host.c_str(), b.host.c_str()) == 0 && a.port == b.port;
}

// Takes off what a request carries for the host it was signed for: the
// authenticator's headers (Authorization and the signing headers) and the
// URL's user information.
void dropCredentials(HTTPRequest& request) {
  for (auto it = request.headers.begin(); it != request.headers.end();) {
    if (isCredentialHeader(it->first) || strncasecmp(it->first.c_str(), "x-amz-", 6) == 0)
      it = request.headers.erase(it);
    else
      ++it;
  }
  request.user.clear();
  request.password.clear();
}

}  // namespace

HTTPClient::HTTPClient() = default;
HTTPClient::~HTTPClient() = default;

void HTTPClient::init() {
  opener_.reset();
  const char* proxy = std::getenv("http_proxy");
  if (proxy == nullptr) proxy = std::getenv("HTTP_PROXY");
  if (proxy == nullptr) {
    opener_ = std::make_unique<HTTPOpener>(*this);
    return;
  }
  const std::string value = proxy;
  std::string scheme, host, port, user, password, path, query;
  splitUrl(value, scheme, host, port, user, password, path, query);
  if (value.find("://") == std::string::npos) scheme = "http";
  // Without a port the scheme's service is meant ("http" is 80, "socks" 1080).
  if (port.empty()) port = scheme;
  if (scheme == "http")
    opener_ = std::make_unique<HTTPProxyOpener>(*this, host, port, user, password);
  else if (scheme == "socks" || scheme == "socks5")
    opener_ = std::make_unique<SOCKS5Opener>(*this, host, port, user, password);
  else
    opener_ = std::make_unique<HTTPOpener>(*this);
}

std::string HTTPClient::describe() const { return opener_ ? opener_->describe() : ""; }

bool HTTPClient::exchange(const HTTPRequest& request, HTTPResponse& response) {
  if (request.scheme != "http" && request.scheme != "https") {
    response.status = 400;
    response.reason = "Unknown scheme " + request.scheme;
    return false;
  }
  response.status = 0;
  response.headers.clear();
  response.body.clear();
  response.proxy.clear();
  response.stalled = false;
  if (!opener_) init();
  ERR_clear_error();
  HTTPConnection connection = opener_->open(request, response);
  if (!connection) {
    if (response.status == 0) {
      response.status = 400;
      response.reason = "Failed to open connection";
      response.body = openSslErrorText();
    }
    return false;
  }
  if (!writeRequest(connection.get(), request)) {
    if (!noteStall(connection.get(), response, request.host))
      response.body = "Failed to send the request to " + request.host + "\n";
    return false;
  }
  bool ok = readResponse(connection.get(), response, request.method == "HEAD");
  if (!ok && !noteStall(connection.get(), response, request.host) && response.status == 0)
    response.body = "No valid response from " + request.host + "\n";
  return ok;
}

bool HTTPClient::perform(HTTPRequest& request, HTTPResponse& response, HTTPAuth& auth) {
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    request.headers["Host"] = request.host;
    request.headers["Connection"] = "close";
    auth.sign(request);
    if (!exchange(request, response)) return false;
    int status = response.status;
    if (status == 301 || status == 302 || status == 303 || status == 307) {
      auto location = response.headers.find("location");
      const HTTPRequest from = request;
      if (!redirect(request, location == response.headers.end() ? "" : location->second)) {
        // An object store says in its body where the bucket is to be asked.
        std::string code, message;
        const bool store = parseStoreError(response.body, code, message);
        response.body = "Redirect " + std::to_string(status) + " from " + request.host +
                        " without a usable Location\n" + (store ? code + ": " + message + "\n" : "");
        return false;
      }
      // Credentials stay with the host they were given for (RFC 9110 15.4):
      // another scheme, host or port gets none, and an authenticator that
      // would sign for it may refuse to.
      if (!sameOrigin(from, request)) {
        if (!auth.signsAfterRedirect(from, request)) {
          const bool downgrade = from.scheme == "https" && request.scheme != "https";
          response.body = "Redirect " + std::to_string(status) + " from " + from.maskedUrl() + " to " +
                          request.maskedUrl() + " not followed: the credentials for " + from.host +
                          (downgrade ? " are not sent over plain http\n" : " are not sent to another host\n");
          request = from;
          return false;
        }
        dropCredentials(request);
      }
    } else if (status == 429) {
      // The same short pause for every retry of the process, under a second.
      std::this_thread::sleep_for(std::chrono::milliseconds(getpid() % 100 * 10));
    } else {
      return true;
    }
    response.headers.clear();
    response.body.clear();
  }
  return true;
}

HTTPClient& defaultHTTPClient() {
  struct Initialised {
    HTTPClient client;
    Initialised() { client.init(); }
  };
  static Initialised process;
  return process.client;
}
