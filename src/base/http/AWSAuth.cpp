// AWSAuth.cpp: the canonical request, the signing key and the signature of
// Signature Version 4.
#include "base/http/AWSAuth.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <map>
#include <vector>

#include "base/http/AWSCredentials.h"
#include "base/http/HTTPRequest.h"
#include "base/http/HTTPText.h"

namespace {

// Signs HTTP requests for the object store and decides whether a redirect target may be signed as
// well. AWSAuth::sign() refreshes the credentials, takes one copy of the keys and hands it to
// signRequestV4(), which sets the date, hash and host headers first, builds the canonical text
// from them, derives a key through chained HMACs and adds "Authorization" last. Method, path,
// query, body and the signed headers must be final before signing, since each goes into the
// signature. The endpoint checks at the end serve signsAfterRedirect() and touch no keys.
std::string hex(const unsigned char* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (std::size_t i = 0; i < n; ++i) {
    // High four bits first: the byte 0x2f gives '2' and then 'f'.
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

// Returns the 32 raw bytes, not hexadecimal, because signRequestV4() feeds each result back in as
// the next key. The explicit length keeps zero bytes inside the digest.
std::string hmac(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// The header value as signed: trimmed, and every inner run of blanks one
// space, as the signing standard's canonical headers require.
std::string canonicalValue(const std::string& value) {
  std::string trimmed = trimSpaceTab(value), out;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    char c = trimmed[i];
    if (c == ' ' || c == '\t') {
      // The trimmed text starts with a non-blank, so `out` already holds a character when back()
      // is called here.
      if (out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  return hex(digest, len);
}

void signRequestV4(HTTPRequest& request, const std::string& service, const AWSKeys& keys,
                   std::time_t now) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  char date[32];
  std::strftime(date, sizeof date, "%Y%m%dT%H%M%SZ", &utc);
  // Both come from one reading of `now`, so the header and the scope can't fall on different days:
  // "20240102T030405Z" gives the date stamp "20240102".
  const std::string requestDate = date, dateStamp = requestDate.substr(0, 8);
  const std::string payloadHash = sha256Hex(request.body);

  // These are set before the loop below collects the headers, so that they are signed too.
  request.headers["X-Amz-Date"] = requestDate;
  request.headers["X-Amz-Content-SHA256"] = payloadHash;
  request.headers["Host"] = request.host;
  if (!keys.sessionToken.empty()) request.headers["X-Amz-Security-Token"] = keys.sessionToken;
  request.method = upperCase(request.method);

  // The map sorts by lower-case name, the order the canonical form demands; `names` and `lines`
  // are both built from it and so agree.
  std::map<std::string, std::string> signedHeaders;
  for (const auto& [name, value] : request.headers) {
    std::string lower = lowerCase(name);
    // An "Authorization" left from an earlier attempt doesn't match and stays out of the new
    // signature.
    if (lower == "host" || lower == "content-type" || lower.rfind("x-amz-", 0) == 0)
      signedHeaders[lower] = canonicalValue(value);
  }
  std::string names, lines;
  for (const auto& [name, value] : signedHeaders) {
    names += (names.empty() ? "" : ";") + name;
    lines += name + ":" + value + "\n";
  }
  // `lines` already ends in a newline, so the extra one makes the empty line that separates the
  // headers from the list of their names.
  const std::string canonical = request.method + "\n" + request.path + "\n" + request.query + "\n" +
                                lines + "\n" + names + "\n" + payloadHash;
  const std::string scope = dateStamp + "/" + keys.region + "/" + service + "/aws4_request";
  // The key is narrowed by date, region, service and a fixed ending, in the same order as `scope`;
  // the two must name the same values or the signature won't verify.
  std::string key = hmac("AWS4" + keys.secretAccessKey, dateStamp);
  key = hmac(key, keys.region);
  key = hmac(key, service);
  key = hmac(key, "aws4_request");
  const std::string toSign =
      "AWS4-HMAC-SHA256\n" + requestDate + "\n" + scope + "\n" + sha256Hex(canonical);
  const std::string signature = hmac(key, toSign);
  request.headers["Authorization"] = "AWS4-HMAC-SHA256 Credential=" + keys.accessKeyId + "/" + scope +
                                     ", SignedHeaders=" + names + ", Signature=" +
                                     hex(reinterpret_cast<const unsigned char*>(signature.data()),
                                         signature.size());
}

void signRequestV4(HTTPRequest& request, const std::string& service, const AWSKeys& keys) {
  signRequestV4(request, service, keys, std::time(nullptr));
}

namespace {

// A region name as the store spells them: "us-east-1", "ap-southeast-2",
// "us-gov-west-1": letters and digits in parts joined by "-", the last a number.
bool isRegionName(const std::string& text) {
  // For "us-east-1" the last dash is at 7: "1" must be all digits and "us-east" lower-case letters
  // or dashes. "us-east-1a" fails on its last part.
  std::size_t dash = text.rfind('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == text.size()) return false;
  for (std::size_t i = dash + 1; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  for (std::size_t i = 0; i < dash; ++i)
    if (!std::islower(static_cast<unsigned char>(text[i])) && text[i] != '-') return false;
  return text.find("--") == std::string::npos;
}

}  // namespace

bool isPublicStoreEndpoint(const std::string& host) {
  // The leading dot makes the match end at a label boundary, so "notamazonaws.com" is refused.
  const std::string domain = ".amazonaws.com";
  const std::string name = lowerCase(host);
  if (name.size() <= domain.size() || name.compare(name.size() - domain.size(), domain.size(), domain) != 0)
    return false;
  // Labels are judged from the right, so a bucket name with dots of its own doesn't matter:
  // "a.b.s3.us-west-2" is decided by "us-west-2" and the "s3" before it.
  std::vector<std::string> labels = splitByChar(name.substr(0, name.size() - domain.size()), '.');
  const std::size_t n = labels.size();
  const std::string& last = labels[n - 1];
  if (last == "s3") return true;                                       // [bucket.]s3
  if (last.rfind("s3-", 0) == 0 && isRegionName(last.substr(3))) return true;  // [bucket.]s3-REGION
  if (!isRegionName(last)) return false;
  if (n >= 2 && labels[n - 2] == "s3") return true;                    // [bucket.]s3.REGION
  return n >= 3 && labels[n - 2] == "dualstack" && labels[n - 3] == "s3";
}

bool AWSAuth::signsAfterRedirect(const HTTPRequest& from, const HTTPRequest& to) const {
  // Comes first so that even the same host and port are refused once https is given up.
  if (from.scheme == "https" && to.scheme != "https") return false;
  // Ports are compared as text: an empty port and "443" differ here, and only the public store
  // rule below treats them alike.
  if (lowerCase(from.host) == lowerCase(to.host) && from.port == to.port) return true;
  return publicStore_ && to.scheme == "https" && (to.port.empty() || to.port == "443") &&
         isPublicStoreEndpoint(from.host) && isPublicStoreEndpoint(to.host);
}

void AWSAuth::sign(HTTPRequest& request) {
  (void)credentials_->refresh();  // a failed refresh signs with the keys in hand
  signRequestV4(request, service_, credentials_->keys());
}
