// HTTPRequest.cpp: URL splitting, the request writer, the response reader and
// the diagnostic dump.
#include "base/http/HTTPRequest.h"

#include <openssl/bio.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Lines longer than this are refused rather than split: a header cut in two
// would be misread as two headers.
constexpr std::size_t kMaxLine = 65536;
constexpr std::size_t kReadPiece = 65536;

enum class Line { kRead, kEnd, kTooLong, kStalled };

// Whether the last read of `bio` ended because the peer sent nothing for the
// socket's time limit: the sockets block, so only that asks for a retry. A
// buffering filter then still hands over what it had, so this is asked after
// every read, lest the next one wait the whole limit again.
bool stalled(BIO* bio) { return BIO_should_retry(bio) != 0; }

// One line with its line end, gathered from as many BIO_gets pieces as it takes.
Line readLine(BIO* bio, std::string& line) {
  line.clear();
  char piece[1024];
  while (true) {
    int got = BIO_gets(bio, piece, sizeof piece);
    if (got <= 0) return stalled(bio) ? Line::kStalled : line.empty() ? Line::kEnd : Line::kRead;
    line.append(piece, static_cast<std::size_t>(got));
    if (line.back() == '\n') return Line::kRead;
    if (stalled(bio)) return Line::kStalled;
    if (line.size() > kMaxLine) return Line::kTooLong;
  }
}

void chompLineEnd(std::string& line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
}

}  // namespace

bool splitUrl(const std::string& url, std::string& scheme, std::string& host, std::string& port,
              std::string& user, std::string& password, std::string& path, std::string& query) {
  scheme.clear(), host.clear(), port.clear(), user.clear(), password.clear(), path.clear(),
      query.clear();
  std::string rest = url;
  if (std::size_t sep = url.find("://"); sep != std::string::npos) {
    scheme = url.substr(0, sep);
    rest = url.substr(sep + 3);
  }
  if (std::size_t slash = rest.find('/'); slash != std::string::npos) {
    path = rest.substr(slash);
    rest.resize(slash);
  }
  if (std::size_t at = rest.find('@'); at != std::string::npos) {
    std::string info = rest.substr(0, at);
    rest = rest.substr(at + 1);
    if (std::size_t colon = info.find(':'); colon != std::string::npos) {
      password = info.substr(colon + 1);
      user = info.substr(0, colon);
    } else {
      user = info;
    }
  }
  if (std::size_t colon = rest.find(':'); colon != std::string::npos) {
    port = rest.substr(colon + 1);
    host = rest.substr(0, colon);
  } else {
    host = rest;
  }
  if (std::size_t q = path.find('?'); q != std::string::npos) {
    query = path.substr(q + 1);
    path.resize(q);
  }
  return true;
}

bool HTTPRequest::setUrl(const std::string& url) {
  splitUrl(url, scheme, host, port, user, password, path, query);
  method = "GET";
  return true;
}

bool isCredentialHeader(const std::string& name) {
  for (const char* secret : {"authorization", "proxy-authorization", "x-amz-security-token"})
    if (strcasecmp(name.c_str(), secret) == 0) return true;
  return false;
}

namespace {

// `text` with every occurrence of `secret` hidden.
void hideAll(std::string& text, const std::string& secret) {
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + std::strlen(kHiddenCredential))) {
    text.replace(at, secret.size(), kHiddenCredential);
  }
}

// The secret pieces of a credential header's value as a reply may echo them:
// the whole value, and of an "Authorization" value the signature and the
// access key id ("... Credential=KEY/scope, ..., Signature=HEX") or the Basic
// credentials. Short pieces are left out: they would hide ordinary words.
std::vector<std::string> credentialParts(const std::string& value) {
  std::vector<std::string> parts{value};
  auto after = [&](const char* label, const char* ends) {
    std::size_t at = value.find(label);
    if (at == std::string::npos) return;
    at += std::strlen(label);
    parts.push_back(value.substr(at, value.find_first_of(ends, at) - at));
  };
  after("Signature=", ", ");
  after("Credential=", "/, ");
  after("Basic ", " ");
  std::vector<std::string> kept;
  for (std::string& part : parts)
    if (part.size() >= 8) kept.push_back(std::move(part));
  return kept;
}

}  // namespace

std::string HTTPRequest::maskedUrl() const {
  std::string url = scheme + "://" + host;
  if (!port.empty()) url += ":" + port;
  url += path.empty() ? "/" : path;
  if (!query.empty()) url += "?" + query;
  return maskUrlSecrets(url);
}

void HTTPRequest::dump(const HTTPResponse& response) const {
  std::string text = "Request " + method + "\nHOST: " + host + "\nPATH: " + path + "\n";
  for (const auto& [name, value] : headers)
    text += name + ": " + (isCredentialHeader(name) ? kHiddenCredential : maskUrlSecrets(value)) + "\n";
  text += "Response " + std::to_string(response.status) + " " + response.reason + "\n";
  for (const auto& [name, value] : response.headers)
    text += name + ": " + (isCredentialHeader(name) ? kHiddenCredential : maskUrlSecrets(value)) + "\n";
  std::string body = maskUrlSecrets(response.body);
  for (const auto& [name, value] : headers)
    if (isCredentialHeader(name))
      for (const std::string& secret : credentialParts(value)) hideAll(body, secret);
  if (!body.empty() && body.back() != '\n') body += '\n';
  text += "\n" + body;
  std::fputs(text.c_str(), stderr);
}

bool writeRequest(BIO* bio, const HTTPRequest& request) {
  std::string text = request.method + " " + request.path;
  if (!request.query.empty()) text += "?" + request.query;
  text += " HTTP/1.1\r\n";
  for (const auto& [name, value] : request.headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  text += request.body;
  // BIO_write takes an int; requests of this client are a few KiB.
  if (text.size() > 0x7fffffff) return false;
  int put = BIO_write(bio, text.data(), static_cast<int>(text.size()));
  if (put != static_cast<int>(text.size())) return false;
  return BIO_flush(bio) > 0;
}

bool readStatusLine(BIO* bio, HTTPResponse& response) {
  std::string line;
  if (readLine(bio, line) != Line::kRead) return false;
  chompLineEnd(line);
  if (line.rfind("HTTP/", 0) != 0) return false;
  std::size_t space = line.find(' ');
  if (space == std::string::npos) return false;
  std::string version = line.substr(5, space - 5);
  if (version == "1.1") response.version = 11;
  else if (version == "1.0") response.version = 10;
  else if (version == "0.9") response.version = 9;
  else return false;
  std::size_t second = line.find(' ', space + 1);
  if (second == std::string::npos) return false;
  response.status = static_cast<int>(std::strtol(line.c_str() + space + 1, nullptr, 10));
  response.reason = line.substr(second + 1);
  return true;
}

bool readHeaders(BIO* bio, HTTPHeaders& headers) {
  std::string line;
  HTTPHeaders::iterator last = headers.end();
  while (true) {
    Line got = readLine(bio, line);
    if (got == Line::kTooLong || got == Line::kStalled) return false;
    if (got == Line::kEnd) return true;
    chompLineEnd(line);
    if (line.empty()) return true;
    if (line[0] == ' ' || line[0] == '\t') {
      if (last == headers.end()) return false;
      last->second += line;
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t start = line.find_first_not_of(" \t", colon + 1);
    std::string value = start == std::string::npos ? "" : line.substr(start);
    auto [at, inserted] = headers.emplace(name, value);
    if (!inserted) at->second += "," + value;
    last = at;
  }
}

bool readFixedBody(BIO* bio, std::string& body, int count) {
  std::string piece(std::min<std::size_t>(kReadPiece, count > 0 ? count : 0), '\0');
  while (count > 0) {
    int want = std::min(count, static_cast<int>(piece.size()));
    int got = BIO_read(bio, piece.data(), want);
    if (got <= 0) break;
    body.append(piece.data(), static_cast<std::size_t>(got));
    count -= got;
    if (count > 0 && stalled(bio)) break;
  }
  return count == 0;
}

bool readChunkedBody(BIO* bio, std::string& body) {
  std::string line;
  while (true) {
    Line got = readLine(bio, line);
    if (got == Line::kTooLong || got == Line::kStalled) return false;
    if (got == Line::kEnd) return true;
    int size = static_cast<int>(std::strtol(line.c_str(), nullptr, 16));
    if (size > 0 && !readFixedBody(bio, body, size)) return false;
    if (readLine(bio, line) != Line::kRead) return false;
    if (size == 0) return true;
  }
}

bool readResponse(BIO* bio, HTTPResponse& response, bool noBody) {
  if (!readStatusLine(bio, response) || !readHeaders(bio, response.headers)) return false;
  if (noBody) return true;
  // A chunked coding overrides any Content-Length (RFC 7230 3.3.3): reading
  // both would take chunk framing for data.
  auto coding = response.headers.find("transfer-encoding");
  if (coding != response.headers.end() && coding->second == "chunked")
    return readChunkedBody(bio, response.body);
  if (auto length = response.headers.find("content-length"); length != response.headers.end()) {
    long n = std::strtol(length->second.c_str(), nullptr, 10);
    if (n < 0 || n > 0x7fffffff) return false;
    return readFixedBody(bio, response.body, static_cast<int>(n));
  }
  return true;
}
