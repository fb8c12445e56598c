// HTTPAuth.cpp: the empty authenticator and HTTP Basic credentials.
#include "base/http/HTTPAuth.h"

#include <string>

#include "base/http/HTTPRequest.h"
#include "base/http/HTTPText.h"

// Signs requests with a user and password or not at all; HTTPClient::perform calls sign before
// each attempt and asks signsAfterRedirect once a redirect has left the origin.
HTTPAuth::~HTTPAuth() = default;

void HTTPAuth::sign(HTTPRequest&) {}

bool HTTPAuth::signsAfterRedirect(const HTTPRequest&, const HTTPRequest&) const { return true; }

bool BasicAuth::signsAfterRedirect(const HTTPRequest&, const HTTPRequest&) const { return false; }

HTTPAuth& defaultHTTPAuth() {
  static HTTPAuth none;
  return none;
}

void BasicAuth::sign(HTTPRequest& request) {
  std::string credentials = request.user + ":" + request.password;
  std::string value =
      "Basic " + base64Encode(credentials.data(), static_cast<int>(credentials.size()), true);
  // Since emplace keeps an existing entry, signing again on a later attempt adds no second value.
  request.headers.emplace(proxy_ ? "Proxy-Authorization" : "Authorization", value);
}
