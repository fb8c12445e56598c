// HTTPResponseFuzzBody.h: reads bytes as a server's answer (status line,
// headers, a fixed or chunked body) the way the client reads a connection,
// then makes the message a failed request would print of it (the status, an
// object store's XML error code and message) and masks the secrets of the
// URLs in it. Shared by the libFuzzer target and the deterministic mutation
// test.
#pragma once
#include <openssl/bio.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/http/HTTPFailure.h"
#include "base/http/HTTPRequest.h"
#include "base/text/UrlText.h"

namespace httptest {

// False when a promise of the message is broken: a line break other than the
// one before a store's code, or any other control character, would let a
// server's text run into (or forge) the next line of the report.
inline bool oneLinePerItem(const std::string& text) {
  int breaks = 0;
  for (char c : text) {
    if (c == '\n') ++breaks;
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return breaks <= 1;
}

// The first byte chooses a HEAD (no body is read) or a GET; the rest is the
// answer. Returns false when an invariant breaks.
inline bool exerciseResponseBytes(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > (1u << 20)) return true;
  const bool head = (data[0] & 1) != 0;
  BIO* source = BIO_new_mem_buf(data + 1, static_cast<int>(size - 1));
  BIO* buffer = BIO_new(BIO_f_buffer());
  if (source == nullptr || buffer == nullptr) {
    BIO_free(source);
    BIO_free(buffer);
    return true;
  }
  BIO_push(buffer, source);
  HTTPResponse response;
  const bool read = readResponse(buffer, response, head);
  BIO_free_all(buffer);
  if (read && head && !response.body.empty()) return false;  // a HEAD answer has no body

  HTTPRequest request;
  request.setUrl("https://store.example/b/x.bam?X-Amz-Signature=fuzz-secret");
  request.method = head ? "HEAD" : "GET";
  request.headers["Range"] = "bytes=0-1048575";
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string text = describeFailure(request, response, "s3://b/x.bam");
  if (!oneLinePerItem(text)) return false;
  // The request's own secret is never shown (unless the answer itself holds it).
  if (text.find("fuzz-secret") != std::string::npos && raw.find("fuzz-secret") == std::string::npos) return false;
  std::string code, message;
  if (parseStoreError(response.body, code, message) &&
      (code.empty() || !oneLinePerItem(code) || code.find('\n') != std::string::npos ||
       message.find('\n') != std::string::npos))
    return false;

  // The mask keeps what it has masked as it is.
  const std::string masked = maskUrlSecrets(raw);
  return maskUrlSecrets(masked) == masked;
}

}  // namespace httptest
