// HTTPRequestTest.cpp: URL splitting, the request writer, the response reader
// (status line, headers, fixed and chunked bodies) and the masked dump.
#include "base/http/HTTPRequest.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>

#include <memory>
#include <string>

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

Bio memoryOf(const std::string& text) {
  Bio bio(BIO_new(BIO_s_mem()));
  BIO_write(bio.get(), text.data(), static_cast<int>(text.size()));
  return bio;
}

std::string written(const HTTPRequest& request) {
  Bio bio(BIO_new(BIO_s_mem()));
  EXPECT_TRUE(writeRequest(bio.get(), request));
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

TEST(HTTPRequestTest, SplitUrl) {
  struct Case {
    const char* url;
    const char *scheme, *host, *port, *user, *password, *path, *query;
  };
  const Case cases[] = {
      {"https://al:pw@h.example:8443/a/b.bam?x=1&y", "https", "h.example", "8443", "al", "pw", "/a/b.bam", "x=1&y"},
      {"http://al@h/", "http", "h", "", "al", "", "/", ""},
      {"h:80/p?q", "", "h", "80", "", "", "/p", "q"},
      {"http://h", "http", "h", "", "", "", "", ""},
      {"s3://bucket/dir/key", "s3", "bucket", "", "", "", "/dir/key", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HTTPRequest r;
    r.method = "HEAD";
    ASSERT_TRUE(r.setUrl(c.url));
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.scheme, c.scheme);
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.port, c.port);
    EXPECT_EQ(r.user, c.user);
    EXPECT_EQ(r.password, c.password);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.query, c.query);
  }
}

TEST(HTTPRequestTest, WritesRequestLineHeadersInNameOrderAndBody) {
  HTTPRequest r;
  r.setUrl("http://h/p?q=1");
  r.headers = {{"Range", "bytes=0-9"}, {"Host", "h"}, {"Authorization", "x"}};
  EXPECT_EQ(written(r), "GET /p?q=1 HTTP/1.1\r\nAuthorization: x\r\nHost: h\r\nRange: bytes=0-9\r\n\r\n");
  r.query.clear();
  r.headers.clear();
  r.method = "PUT";
  r.body = "abc";
  EXPECT_EQ(written(r), "PUT /p HTTP/1.1\r\n\r\nabc");
}

TEST(HTTPRequestTest, StatusLines) {
  struct Case {
    const char* line;
    bool ok;
    int version, status;
    const char* reason;
  };
  const Case cases[] = {
      {"HTTP/1.1 206 Partial Content\r\n", true, 11, 206, "Partial Content"},
      {"HTTP/1.0 404 \r\n", true, 10, 404, ""},
      {"HTTP/0.9 200 OK\n", true, 9, 200, "OK"},
      {"HTTP/1.1 200\r\n", false, 0, 0, ""},
      {"HTTP/2 200 OK\r\n", false, 0, 0, ""},
      {"ICY 200 OK\r\n", false, 0, 0, ""},
      {"", false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HTTPResponse r;
    Bio bio = memoryOf(c.line);
    ASSERT_EQ(readStatusLine(bio.get(), r), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r.version, c.version);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.reason, c.reason);
  }
}

TEST(HTTPRequestTest, HeadersJoinRepeatsAndContinuations) {
  HTTPHeaders h;
  Bio bio = memoryOf("Content-Type:  text/plain \r\nX-A: 1\r\nx-a: 2\r\n\tmore\r\n\r\nignored: yes\r\n");
  ASSERT_TRUE(readHeaders(bio.get(), h));
  EXPECT_EQ(h["content-type"], "text/plain ");
  EXPECT_EQ(h["x-a"], "1,2\tmore");
  EXPECT_EQ(h.count("ignored"), 0u);
  // A header longer than one read piece stays one header.
  const std::string id(3000, 'z');
  h.clear();
  bio = memoryOf("x-amz-id-2: " + id + "\r\nhost: h\r\n\r\n");
  ASSERT_TRUE(readHeaders(bio.get(), h));
  EXPECT_EQ(h["x-amz-id-2"], id);
  EXPECT_EQ(h["host"], "h");
  for (const char* bad : {"no colon here\r\n\r\n", "\tcontinued: first\r\n\r\n"}) {
    h.clear();
    bio = memoryOf(bad);
    EXPECT_FALSE(readHeaders(bio.get(), h)) << bad;
  }
}

TEST(HTTPRequestTest, Bodies) {
  struct Case {
    const char* name;
    std::string wire;
    bool noBody, ok;
    std::string body;
  };
  const Case cases[] = {
      {"fixed", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", false, true, "hello"},
      {"empty fixed", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, true, ""},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, false, ""},
      {"cut fixed", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhell", false, false, "hell"},
      {"no length", "HTTP/1.1 200 OK\r\n\r\nunread", false, true, ""},
      {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", true, true, ""},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nabcd\r\n5\r\nefghi\r\n0\r\n\r\n",
       false, true, "abcdefghi"},
      {"chunked cut at a size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n", false,
       true, "abcd"},
      {"chunked cut in data", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabcd", false, false,
       "abcd"},
      // Transfer-Encoding overrides Content-Length: the framing is never data.
      {"chunked with length", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n",
       false, true, "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPResponse r;
    Bio bio = memoryOf(c.wire);
    EXPECT_EQ(readResponse(bio.get(), r, c.noBody), c.ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST(HTTPRequestTest, DumpMasksCredentials) {
  HTTPRequest r;
  r.setUrl("https://user:pa55word@h/p?X-Amz-Signature=f00d");
  r.headers = {{"Authorization", "AWS4-HMAC-SHA256 Credential=AKID/x, Signature=beef"},
               {"Proxy-Authorization", "Basic dXNlcjpwYTU1d29yZA=="},
               {"X-Amz-Security-Token", "t0ken"},
               {"Range", "bytes=0-1"}};
  HTTPResponse response;
  response.status = 403;
  response.reason = "Forbidden";
  response.headers["content-type"] = "text/plain";
  response.body = "denied\n";
  testing::internal::CaptureStderr();
  r.dump(response);
  std::string text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text,
            "Request GET\nHOST: h\nPATH: /p\nAuthorization: <hidden>\nProxy-Authorization: <hidden>\n"
            "Range: bytes=0-1\nX-Amz-Security-Token: <hidden>\nResponse 403 Forbidden\n"
            "content-type: text/plain\n\ndenied\n");
  for (const char* secret : {"beef", "dXNlcjpwYTU1d29yZA", "t0ken", "pa55word", "f00d"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
