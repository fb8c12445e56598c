// UrlText.cpp: the secret mask of URL texts and the names of files beside
// remote objects.
#include "base/text/UrlText.h"

#include "base/text/FieldParse.h"

#include <strings.h>

#include <cctype>
#include <cstring>

const char kHiddenCredential[] = "<hidden>";

namespace {

bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Where a URL written inside a text ends: blanks and control characters,
// quotes and angle brackets never belong to one (RFC 3986 appendix C).
bool endsUrl(char c) {
  return c == ' ' || isControlByte(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '`';
}

bool endsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() &&
         strncasecmp(text.data() + text.size() - end.size(), end.data(), end.size()) == 0;
}

// One URL, [0, size) of `url`, masked onto `out`.
void appendMaskedUrl(std::string_view url, std::size_t afterScheme, std::string& out) {
  out.append(url.substr(0, afterScheme));
  // The user information ends at the last "@" before the path, as the client
  // splits a URL: a password with "@", "?" or "#" in it is hidden whole.
  const std::size_t slash = std::min(url.find('/', afterScheme), url.size());
  std::size_t hostStart = afterScheme;
  if (std::size_t at = url.substr(afterScheme, slash - afterScheme).rfind('@'); at != std::string_view::npos) {
    std::string_view info = url.substr(afterScheme, at);
    if (std::size_t colon = info.find(':'); colon != std::string_view::npos && colon + 1 < info.size()) {
      out.append(info.substr(0, colon + 1));
      out.append(kHiddenCredential);
    } else {
      out.append(info);
    }
    hostStart = afterScheme + at;
  }
  const std::size_t authorityEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
  out.append(url.substr(hostStart, authorityEnd - hostStart));
  std::string_view rest = url.substr(authorityEnd);
  const std::size_t q = rest.find('?');
  if (q == std::string_view::npos) {
    out.append(rest);
    return;
  }
  const std::size_t hash = std::min(rest.find('#', q), rest.size());
  out.append(rest.substr(0, q + 1));
  std::string_view query = rest.substr(q + 1, hash - q - 1);
  while (true) {
    const std::size_t amp = std::min(query.find_first_of("&;"), query.size());
    std::string_view param = query.substr(0, amp);
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && eq + 1 < param.size() &&
        isCredentialQueryName(param.substr(0, eq))) {
      out.append(param.substr(0, eq + 1));
      out.append(kHiddenCredential);
    } else {
      out.append(param);
    }
    if (amp == query.size()) break;
    out += query[amp];
    query.remove_prefix(amp + 1);
  }
  out.append(rest.substr(hash));
}

}  // namespace

bool isCredentialQueryName(std::string_view name) {
  for (const char* exact : {"sig", "signature", "token", "key", "password", "passwd", "pwd", "secret",
                            "apikey", "api_key", "awsaccesskeyid"})
    if (name.size() == std::char_traits<char>::length(exact) &&
        strncasecmp(name.data(), exact, name.size()) == 0)
      return true;
  for (const char* end : {"signature", "token", "secret", "password", "credential"})
    if (endsWithNoCase(name, end)) return true;
  return false;
}

std::string maskUrlSecrets(std::string_view text) {
  std::string out(text);
  // Every "://", also one inside another URL (a URL in a query value, or
  // pasted into a path), starts a URL of its own. A URL's scheme and "://"
  // are copied as they are, so `sep` stays where it was.
  for (std::size_t sep = out.find("://"); sep != std::string::npos; sep = out.find("://", sep + 3)) {
    std::size_t start = sep;
    while (start > 0 && isSchemeChar(out[start - 1])) --start;
    if (start == sep || std::isalpha(static_cast<unsigned char>(out[start])) == 0) continue;
    // The mask's own "<hidden>" stands inside the URL it masked, so that a
    // text masked again ends each URL where the first mask ended it.
    std::size_t end = sep + 3;
    while (end < out.size()) {
      if (out.compare(end, sizeof kHiddenCredential - 1, kHiddenCredential) == 0)
        end += sizeof kHiddenCredential - 1;
      else if (!endsUrl(out[end]))
        ++end;
      else
        break;
    }
    // Punctuation after a URL in a sentence ("Failed to open URL: ...") is
    // the sentence's.
    while (end > sep + 3 && std::strchr(":,.;)!?", out[end - 1]) != nullptr) --end;
    std::string masked;
    appendMaskedUrl(std::string_view(out).substr(start, end - start), sep + 3 - start, masked);
    out.replace(start, end - start, masked);
  }
  return out;
}

bool isRemotePath(std::string_view path) {
  for (std::string_view prefix : {"http://", "https://", "s3://"})
    if (path.substr(0, prefix.size()) == prefix) return true;
  return false;
}

PathAndQuery splitPathQuery(const std::string& path) {
  if (!isRemotePath(path)) return {path, ""};
  const std::size_t q = path.find('?');
  if (q == std::string::npos) return {path, ""};
  return {path.substr(0, q), path.substr(q)};
}

std::string pathWithSuffix(const std::string& path, const std::string& suffix) {
  PathAndQuery parts = splitPathQuery(path);
  return parts.base + suffix + parts.query;
}

std::string pathWithExtensionReplaced(const std::string& path, std::size_t extensionLength,
                                      const std::string& suffix) {
  PathAndQuery parts = splitPathQuery(path);
  std::size_t keep = parts.base.size() > extensionLength ? parts.base.size() - extensionLength : 0;
  return parts.base.substr(0, keep) + suffix + parts.query;
}

bool pathEndsWith(const std::string& path, std::string_view extension) {
  return endsWithNoCase(splitPathQuery(path).base, extension);
}
