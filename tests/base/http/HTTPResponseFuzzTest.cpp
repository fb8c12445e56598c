// HTTPResponseFuzzTest.cpp: a bounded, deterministic random-mutation run over
// server answers of every shape the client reads (fixed and chunked bodies,
// folded headers, an object store's XML errors, redirects, a proxy's
// challenge); the libFuzzer target in fuzz/ runs the same body without bounds.
#include "base/http/HTTPResponseFuzzBody.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

const char kStoreError[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code><Message>Access &amp; "
    "Denied &lt;here&gt;</Message><RequestId>4442587FB7D0A2F9</RequestId></Error>";

std::string withLength(const std::string& head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::vector<std::string> answers() {
  return {
      withLength("HTTP/1.1 200 OK\r\nLast-Modified: Mon, 02 Jan 2006 15:04:05 GMT\r\n", "hello"),
      withLength("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-3/10\r\n", "abcd"),
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n5;ext=1\r\nefghi\r\n0\r\nTrailer: x\r\n\r\n",
      withLength("HTTP/1.1 403 Forbidden\r\nContent-Type: application/xml\r\nx-amz-request-id: 4442587F\r\n",
                 kStoreError),
      "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string("9a\r\n") +
          std::string(kStoreError).substr(0, 0x9a) + "\r\n0\r\n\r\n",
      withLength("HTTP/1.1 307 Temporary Redirect\r\nLocation: https://b.s3.us-west-2.amazonaws.com/k?"
                 "X-Amz-Signature=abc&X-Amz-Security-Token=tok\r\n",
                 ""),
      withLength("HTTP/1.1 400 Bad Request\r\nX-Folded: first\r\n\tsecond\r\n  third\r\nX-Folded: again\r\n",
                 "<Error><Code>AuthorizationHeaderMalformed</Code><Message>the region 'us-east-1' is wrong; "
                 "expecting 'us-west-2'</Message><Region>us-west-2</Region></Error>"),
      "HTTP/1.0 404 Not Found\r\nServer: x\r\n\r\n",
      withLength("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\", "
                 "Negotiate\r\n",
                 "denied"),
      withLength("HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n",
                 "<html><body>http://u:pw@h/x?sig=s</body></html>\r\n"),
      "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */5000\r\nContent-Length: 0\r\n\r\n",
  };
}

}  // namespace

TEST(HTTPResponseFuzzTest, MutatedAnswersKeepTheMessageOneLinePerItem) {
  std::vector<std::string> seeds;
  for (const std::string& a : answers())
    for (char mode : {'\0', '\1'}) seeds.push_back(std::string(1, mode) + a);
  for (const std::string& s : seeds) {
    SCOPED_TRACE(s.substr(1, 40));
    ASSERT_TRUE(httptest::exerciseResponseBytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }

  std::mt19937 rng(20261225);
  const char kTokens[][12] = {"\r\n", "\n", ":", " ", "\t", "0", "ffffffff", "-1", "chunked", "<Code>",
                              "</Code>", "&amp;", "\r\n\r\n", "HTTP/1.1 ", "://"};
  for (int round = 0; round < 30000; ++round) {
    std::string m = seeds[rng() % seeds.size()];
    for (int e = 1 + static_cast<int>(rng() % 4); e > 0; --e) {
      const std::size_t at = 1 + rng() % (m.size() - 1 + 1);
      switch (rng() % 6) {
        case 0: if (at < m.size()) m[at] = static_cast<char>(m[at] ^ (1 << (rng() % 8))); break;
        case 1: if (at < m.size()) m[at] = static_cast<char>(rng()); break;
        case 2: m.resize(std::max<std::size_t>(1, at)); break;  // cut
        case 3: m.insert(std::min(at, m.size()), kTokens[rng() % (sizeof kTokens / sizeof kTokens[0])]); break;
        case 4: {  // a stretch said twice
          std::size_t from = 1 + rng() % (m.size() - 1 + 1), len = rng() % 32;
          if (from < m.size()) m.insert(std::min(at, m.size()), m.substr(from, len));
          break;
        }
        default: if (at < m.size()) m.erase(at, 1 + rng() % 8); break;
      }
      if (m.empty()) m.push_back('\0');
    }
    ASSERT_TRUE(httptest::exerciseResponseBytes(reinterpret_cast<const std::uint8_t*>(m.data()), m.size()))
        << "round " << round << ": " << testing::PrintToString(m);
  }
}
