// HTTPFailure.cpp: the object store's XML error body and the message of a
// failed request.
#include "base/http/HTTPFailure.h"

#include <cstring>

#include "base/http/HTTPRequest.h"
#include "base/text/FieldParse.h"
#include "base/text/UrlText.h"

namespace {

// Longer texts are cut: a message is one line of a report, not a dump.
constexpr std::size_t kMaxCode = 128;
constexpr std::size_t kMaxMessage = 1024;

// The text of the first <name>...</name> in body[from, to), or false.
bool elementText(const std::string& body, std::size_t from, std::size_t to, const std::string& name,
                 std::string& out) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  std::size_t start = body.find(open, from);
  if (start == std::string::npos || start >= to) return false;
  start += open.size();
  std::size_t end = body.find(close, start);
  if (end == std::string::npos || end > to) return false;
  out = body.substr(start, end - start);
  return true;
}

// The five predefined entities of XML 1.0 (section 4.6); anything else stays.
std::string decodeEntities(const std::string& text) {
  static const struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool decoded = false;
    if (text[i] == '&')
      for (const auto& e : kEntities)
        if (text.compare(i, std::strlen(e.entity), e.entity) == 0) {
          out += e.c;
          i += std::strlen(e.entity) - 1;
          decoded = true;
          break;
        }
    if (!decoded) out += text[i];
  }
  return out;
}

// One printable line: control characters (line breaks of the XML) become
// blanks, blanks at both ends go, and the text is cut at `limit`.
std::string oneLine(const std::string& text, std::size_t limit) {
  std::string out;
  for (char c : text) out += isControlByte(static_cast<unsigned char>(c)) ? ' ' : c;
  std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  out = out.substr(first, out.find_last_not_of(' ') - first + 1);
  if (out.size() > limit) out = out.substr(0, limit) + "...";
  return out;
}

bool isClientFailure(const HTTPResponse& response) {
  return response.status == 0 ||
         (response.status == 400 && (response.reason == "Failed to open connection" ||
                                     response.reason.rfind("Unknown scheme ", 0) == 0));
}

// The opener's own texts that may stand in a proxy's 407 answer.
bool isProxyAuthText(const std::string& body) {
  for (const char* text : {"Proxy authentiation failed", "Unsupported authentication scheme: ",
                           "Failed to parse authentiation challenge: "})
    if (body.rfind(text, 0) == 0) return true;
  return false;
}

std::string statusText(const HTTPResponse& response) {
  std::string text = std::to_string(response.status);
  if (!response.reason.empty()) text += " " + oneLine(response.reason, kMaxMessage);
  return text;
}

}  // namespace

bool parseStoreError(const std::string& body, std::string& code, std::string& message) {
  code.clear();
  message.clear();
  std::size_t error = body.find("<Error>");
  if (error == std::string::npos) return false;
  std::size_t end = body.find("</Error>", error);
  if (end == std::string::npos) end = body.size();
  std::string raw;
  if (!elementText(body, error, end, "Code", raw)) return false;
  code = oneLine(decodeEntities(raw), kMaxCode);
  if (code.empty()) return false;
  if (elementText(body, error, end, "Message", raw)) message = oneLine(decodeEntities(raw), kMaxMessage);
  return true;
}

std::string describeFailure(const HTTPRequest& request, const HTTPResponse& response,
                            const std::string& askedUrl) {
  const std::string url = request.maskedUrl();
  const std::string body = maskUrlSecrets(oneLine(response.body, kMaxMessage));
  if (!response.proxy.empty()) {
    const std::string proxy = "the proxy " + maskUrlSecrets(response.proxy);
    if (response.stalled || isClientFailure(response))
      return proxy + ": " + (body.empty() ? oneLine(response.reason, kMaxMessage) : body);
    std::string target = request.host + (request.port.empty() ? "" : ":" + request.port);
    std::string text = proxy + " refused the tunnel to " + target + " with " + statusText(response);
    if (isProxyAuthText(response.body)) text += ": " + body;
    return text;
  }
  if (response.stalled || isClientFailure(response)) {
    std::string text = body.empty() ? "the connection broke before an answer came" : body;
    if (response.status == 400 && !response.stalled) text = oneLine(response.reason, kMaxMessage) + ": " + text;
    return (url == askedUrl ? "" : url + ": ") + text;
  }
  // The client's own reason for not following a redirect, and on a line of
  // its own what the store said of it.
  if (response.status / 100 == 3 && response.body.rfind("Redirect ", 0) == 0) {
    const std::size_t end = response.body.find('\n');
    std::string text = maskUrlSecrets(oneLine(response.body.substr(0, end), kMaxMessage));
    if (end != std::string::npos && end + 1 < response.body.size())
      text += "\n" + maskUrlSecrets(oneLine(response.body.substr(end + 1), kMaxMessage));
    return text;
  }
  std::string text = url == askedUrl ? "the server" : "the server at " + url;
  text += " answered " + statusText(response) + " to " + request.method;
  if (auto range = request.headers.find("Range"); range != request.headers.end() && request.method == "GET")
    text += " " + range->second;
  std::string code, message;
  if (parseStoreError(response.body, code, message))
    text += "\n" + maskUrlSecrets(code) + (message.empty() ? "" : ": " + maskUrlSecrets(message));
  return text;
}
