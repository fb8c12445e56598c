// HTTPRequest.h: the request and response records of the HTTP client, the
// splitting of a URL into a request, and the HTTP/1.1 wire format as the
// client writes and reads it over an OpenSSL BIO.
#pragma once
#include <map>
#include <string>

#include "base/text/UrlText.h"

typedef struct bio_st BIO;

struct HTTPResponse;

// Header names and values; ordered by byte-wise name comparison, so "Range"
// sorts before "range" and requests go out in a stable order.
using HTTPHeaders = std::map<std::string, std::string>;

struct HTTPRequest {
  std::string method;
  std::string scheme;    // "http" or "https" for requests that are sent
  std::string host;      // a name or address literal, without port
  std::string port;      // digits or a service name; empty: the scheme's port
  std::string user;      // from the URL's user information (BasicAuth)
  std::string password;
  std::string path;      // begins with "/" when the URL had one, else empty
  std::string query;     // without the "?"; empty: none
  int version = 11;      // HTTP/1.1
  int direct = 0;        // non-zero: never through a proxy
  HTTPHeaders headers;
  std::string body;

  // Replaces the URL fields with those of `url` (splitUrl) and sets the method
  // to "GET". Always true.
  bool setUrl(const std::string& url);

  // Prints the request and `response` to standard error. The values of
  // credential headers (Authorization, Proxy-Authorization,
  // X-Amz-Security-Token) are masked, also where the response body repeats
  // them (an object store's signature error echoes the signed headers), and
  // so are the secrets of URLs in header values and the body; the URL's user
  // information and query are not printed. A body is ended by a newline.
  void dump(const HTTPResponse& response) const;

  // The request's target as a URL, scheme://host[:port]path[?query], with
  // its secrets masked (maskUrlSecrets); for messages.
  std::string maskedUrl() const;
};

struct HTTPResponse {
  int version = 0;     // 11, 10 or 9 for HTTP/1.1, 1.0, 0.9
  int status = 0;      // 0: nothing known yet; 400 also marks the client's own failures
  std::string reason;  // the reason phrase, or the client's short failure text
  HTTPHeaders headers; // names in lower case
  std::string body;    // the body, or the client's failure text (ends in "\n")
  // Set with the proxy's route (its password hidden) when status and reason
  // are a proxy's refusal of the tunnel, not the server's answer.
  std::string proxy;
  // The peer (server or proxy) sent nothing for the stall bound
  // (httpStallSeconds) while an answer was awaited, or the connect did not
  // complete in that time.
  bool stalled = false;
};

// Splits without decoding or validation: scheme "://" user ":" password "@"
// host ":" port path "?" query, each part optional. The first ":" after the
// user information starts the port, so bracketed IPv6 hosts are not supported.
// Always true.
bool splitUrl(const std::string& url, std::string& scheme, std::string& host, std::string& port,
              std::string& user, std::string& password, std::string& path, std::string& query);

// True for the headers whose values are credentials (any letter case).
bool isCredentialHeader(const std::string& name);

// Writes the request line, the headers in map order, an empty line and the
// body, then flushes. Adds no header of its own. True when all went out.
bool writeRequest(BIO* bio, const HTTPRequest& request);

// Reads the status line, the headers and (unless noBody, as for HEAD) the body
// by Content-Length or chunked coding. A response with neither has an empty
// body. False on a malformed or cut response; what was read stays.
bool readResponse(BIO* bio, HTTPResponse& response, bool noBody);
bool readStatusLine(BIO* bio, HTTPResponse& response);
bool readHeaders(BIO* bio, HTTPHeaders& headers);
bool readFixedBody(BIO* bio, std::string& body, int count);
bool readChunkedBody(BIO* bio, std::string& body);
