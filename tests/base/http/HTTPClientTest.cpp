// HTTPClientTest.cpp: the client against the scripted stub: redirects (to
// another host and port, by path, relative, without Location, five in a row),
// 429 pauses, chunked and HEAD replies, unknown schemes and refused
// connections; proxy selection from the environment and the no-proxy test.
#include "base/http/HTTPClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/http/HTTPAuth.h"
#include "base/http/HTTPFailure.h"
#include "base/http/HTTPOpener.h"
#include "base/http/HTTPRequest.h"
#include "testutil/RemoteServers.h"

namespace {

// Runs the client against local scripted servers and checks both the reply and the request as the
// client left it, since following a redirect rewrites the request's host, port, path and query.
// The stubs record what they receive, which lets the tests count attempts and look at the headers
// that were really sent. The last two tests need no server: they check how proxy variables are
// read and which hosts bypass the proxy.
struct Fetch {
  bool ok;
  HTTPRequest request;
  HTTPResponse response;
};

Fetch fetch(const std::string& url, const std::string& method = "GET") {
  // Cleared before init, which reads the proxy variables; a proxy set in the outer environment
  // would otherwise come between the client and the stub.
  ScopedEnv noProxy("http_proxy", nullptr), noProxy2("HTTP_PROXY", nullptr);
  HTTPClient client;
  client.init();
  Fetch f;
  f.request.setUrl(url);
  f.request.method = method;
  // The result tells whether the exchange went through, not whether the status was good: a final
  // 429 or 302 also gives true.
  f.ok = client.perform(f.request, f.response, defaultHTTPAuth());
  return f;
}

TEST(HTTPClientTest, FollowsRedirects) {
  TempDir dir;
  // Both stubs use the same folder; the name target keeps this one's request record apart from the
  // other's.
  auto target = startStub(dir, R"({"/moved": [{"body": "moved here"}]})", "target");
  const std::string elsewhere = "http://localhost:" + std::to_string(target->port()) + "/moved?x=1";
  auto stub = startStub(dir, R"({
    "/abs": [{"status": 302, "headers": {"Location": ")" + elsewhere + R"("}}],
    "/dir/rel": [{"status": 307, "headers": {"Location": "next?q=2"}}],
    "/dir/next": [{"status": 303, "headers": {"Location": "/final"}}],
    "/final": [{"body": "final"}],
    "/none": [{"status": 301}],
    "/region": [{"status": 301, "body": "<Error><Code>PermanentRedirect</Code><Message>The bucket you are attempting to access must be addressed using the specified endpoint.</Message><Endpoint>b.s3-us-west-2.amazonaws.com</Endpoint></Error>"}],
    "/loop": [{"status": 302, "headers": {"Location": "/loop"}}],
    "/perm": [{"status": 308, "headers": {"Location": "/final"}}]})");

  // The old query must not survive the redirect; the new location brings its own, x=1.
  Fetch f = fetch(stub->url("/abs?old=1"));
  ASSERT_TRUE(f.ok) << f.response.body;
  EXPECT_EQ(f.response.status, 200);
  EXPECT_EQ(f.response.body, "moved here");
  EXPECT_EQ(f.request.host, "localhost");
  EXPECT_EQ(f.request.port, std::to_string(target->port()));
  EXPECT_EQ(f.request.path, "/moved");
  EXPECT_EQ(f.request.query, "x=1");
  std::vector<std::string> seen = stubRequests(dir, "target");
  ASSERT_EQ(seen.size(), 1u);
  // The Host header has to be written anew for the target rather than kept from the first request.
  EXPECT_NE(seen[0].find(R"("Host": "localhost")"), std::string::npos) << seen[0];

  // A relative location is taken from the current folder; a path keeps the
  // server, and the query goes when the location has none.
  f = fetch(stub->url("/dir/rel"));
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.response.body, "final");
  EXPECT_EQ(f.request.path, "/final");
  EXPECT_EQ(f.request.query, "");
  EXPECT_EQ(f.request.port, std::to_string(stub->port()));

  // A redirect that names no target is a failure, but the server's status is kept.
  f = fetch(stub->url("/none"));
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.response.status, 301);
  EXPECT_NE(f.response.body.find("without a usable Location"), std::string::npos);
  // An object store's answer without a Location: what it said stays.
  f = fetch(stub->url("/region"));
  EXPECT_FALSE(f.ok);
  // The code and message come from the XML body of the reply. The Endpoint it names is not
  // followed.
  EXPECT_EQ(describeFailure(f.request, f.response, f.request.maskedUrl()),
            "Redirect 301 from 127.0.0.1 without a usable Location\nPermanentRedirect: The bucket you are attempting "
            "to access must be addressed using the specified endpoint.");

  // The record covers the whole test, so only the difference counts the requests of this fetch.
  std::size_t before = stubRequests(dir).size();
  f = fetch(stub->url("/loop"));
  // After five requests the client stops and hands back the last 302 with a true result and no
  // headers, so a caller has to look at the status.
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.response.status, 302);
  EXPECT_TRUE(f.response.headers.empty());
  EXPECT_EQ(stubRequests(dir).size() - before, 5u);

  // A 308 is returned as it came, even though its Location is usable.
  f = fetch(stub->url("/perm"));
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.response.status, 308);
}

// Credentials stay with the host they were given for: a redirect to another
// host or port goes without them; one to the same server keeps them. An
// authenticator that would sign for the other host may refuse the redirect,
// and the request then still names the server it was sent to.
TEST(HTTPClientTest, RedirectsLeaveTheCredentialsBehind) {
  TempDir dir;
  auto target = startStub(dir, R"({"/moved": [{"body": "moved here"}]})", "target");
  const std::string elsewhere = "http://localhost:" + std::to_string(target->port()) + "/moved";
  auto stub = startStub(dir, R"({
    "/away": [{"status": 307, "headers": {"Location": ")" + elsewhere + R"("}}],
    "/here": [{"status": 302, "headers": {"Location": "/moved"}}],
    "/moved": [{"body": "same server"}]})");
  ScopedEnv noProxy("http_proxy", nullptr), noProxy2("HTTP_PROXY", nullptr);
  HTTPClient client;
  client.init();
  // The credentials are put into the headers by hand, so what is tested is the removal of headers
  // already present, not the work of an authenticator.
  auto withCredentials = [](const std::string& url) {
    HTTPRequest r;
    r.setUrl(url);
    r.headers["Authorization"] = "Bearer secret-token";
    r.headers["X-Amz-Security-Token"] = "session-token";
    return r;
  };
  HTTPRequest request = withCredentials(stub->url("/away"));
  HTTPResponse response;
  ASSERT_TRUE(client.perform(request, response, defaultHTTPAuth())) << response.body;
  EXPECT_EQ(response.body, "moved here");
  std::vector<std::string> seen = stubRequests(dir, "target");
  ASSERT_EQ(seen.size(), 1u);
  // The whole recorded line is searched for the bare secret, so it would be found under another
  // header name too.
  EXPECT_EQ(seen[0].find("secret-token"), std::string::npos) << seen[0];
  EXPECT_EQ(seen[0].find("session-token"), std::string::npos) << seen[0];

  request = withCredentials(stub->url("/here"));
  // A fresh response, so that nothing from the previous exchange can satisfy the checks.
  response = HTTPResponse();
  ASSERT_TRUE(client.perform(request, response, defaultHTTPAuth()));
  EXPECT_EQ(response.body, "same server");
  // The last recorded request is the one for /moved, after the redirect, and it must still carry
  // the header.
  EXPECT_NE(stubRequests(dir).back().find(R"("Authorization": "Bearer secret-token")"), std::string::npos);

  // An authenticator that never signs for another host.
  struct Bound : HTTPAuth {
    // Signing sets the header itself, so the new request below starts without one.
    void sign(HTTPRequest& r) override { r.headers["Authorization"] = "Bound secret-token"; }
    // Refuses every redirect it is asked about, whatever the two requests are.
    bool signsAfterRedirect(const HTTPRequest&, const HTTPRequest&) const override { return false; }
  } bound;
  request = HTTPRequest();
  request.setUrl(stub->url("/away"));
  response = HTTPResponse();
  EXPECT_FALSE(client.perform(request, response, bound));
  EXPECT_EQ(response.status, 307);
  EXPECT_EQ(response.body, "Redirect 307 from " + stub->url("/away") + " to " + elsewhere +
                               " not followed: the credentials for 127.0.0.1 are not sent to another host\n");
  EXPECT_EQ(request.host, "127.0.0.1");
  EXPECT_EQ(request.path, "/away");
  // Still the single request from the first part: the refused redirect never reached the target.
  EXPECT_EQ(stubRequests(dir, "target").size(), 1u);
}

TEST(HTTPClientTest, RetriesAfter429AndReadsChunkedAndHeadReplies) {
  TempDir dir;
  // The sixth answer to /busy would succeed, so a client that tried more than five times would
  // return that body instead of the 429.
  auto stub = startStub(dir, R"({
    "/busy": [{"status": 429}, {"status": 429}, {"status": 429}, {"status": 429}, {"status": 429},
              {"body": "too late"}],
    "/chunked": [{"body": "abcdefghi", "chunks": [4, 5]}],
    "/head": [{"headers": {"Content-Length": "100"}, "no_length": true}]})");
  Fetch f = fetch(stub->url("/busy"));
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.response.status, 429);
  EXPECT_EQ(stubRequests(dir).size(), 5u);

  // The body arrives as abcd and efghi and has to be joined without the chunk framing.
  f = fetch(stub->url("/chunked"));
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.response.body, "abcdefghi");

  // The reply announces 100 bytes that a HEAD reply never carries; a client that waited for them
  // could not finish properly.
  f = fetch(stub->url("/head"), "HEAD");
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.response.headers["content-length"], "100");
  std::vector<std::string> seen = stubRequests(dir);
  EXPECT_NE(seen.back().find(R"("Connection": "close")"), std::string::npos) << seen.back();
}

TEST(HTTPClientTest, FailuresWithoutServerStatus) {
  // No server answers in this test. The client fills in status 400 itself, and the reason tells
  // the cases apart.
  Fetch f = fetch("ftp://127.0.0.1/x");
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.response.status, 400);
  EXPECT_EQ(f.response.reason, "Unknown scheme ftp");

  ClosedPort closed;
  f = fetch("http://127.0.0.1:" + std::to_string(closed.port()) + "/x");
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.response.status, 400);
  // The reason is general; the system's own error text goes into the body.
  EXPECT_EQ(f.response.reason, "Failed to open connection");
  EXPECT_EQ(f.response.body, "Failed to connect: Connection refused\n");
}

TEST(HTTPClientTest, ProxyFromEnvironment) {
  struct Case {
    const char* lower;
    const char* upper;
    const char* route;
  };
  // A value without a scheme is taken as http, socks becomes socks5, and an https proxy is not
  // used. The lower-case variable wins when both are set. A missing port shows as the scheme's
  // name, a path is dropped, and the password is masked.
  const Case cases[] = {
      {nullptr, nullptr, "DIRECT"},
      {"127.0.0.1:3128", nullptr, "http://127.0.0.1:3128"},
      {nullptr, "http://proxy:8080/ignored", "http://proxy:8080"},
      {"http://al:pw@proxy", "socks5://other:1", "http://al:<hidden>@proxy:http"},
      {"socks5://al:pw@sp:1080", nullptr, "socks5://al:<hidden>@sp:1080"},
      {"socks://sp", nullptr, "socks5://sp:socks"},
      {"https://secure:443", nullptr, "DIRECT"},
      {"", "http://unused:1", "http://:http"},
      {"proxy:", nullptr, "http://proxy:http"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // Set before init reads them, and restored at the end of each round, so no row affects the
    // next.
    ScopedEnv lower("http_proxy", c.lower), upper("HTTP_PROXY", c.upper);
    HTTPClient client;
    client.init();
    EXPECT_EQ(client.describe(), c.route);
  }
}

TEST(HTTPClientTest, NoProxyList) {
  HTTPRequest r;
  // The capital letter, together with .example.ORG below, shows that the comparison ignores case.
  r.host = "data.Example.org";
  using L = std::vector<std::string>;
  EXPECT_FALSE(bypassesProxy(r, L{}));
  EXPECT_TRUE(bypassesProxy(r, L{"*"}));
  EXPECT_TRUE(bypassesProxy(r, L{"other", ".example.ORG"}));
  EXPECT_TRUE(bypassesProxy(r, L{"ample.org"}));  // a plain suffix, no dot boundary
  EXPECT_TRUE(bypassesProxy(r, L{"a", ""}));      // a trailing comma exempts every host
  // The first entry is longer than the host and so cannot be a suffix of it; the second ends
  // differently.
  EXPECT_FALSE(bypassesProxy(r, L{"xdata.example.org", "example.com"}));
  // The request's own flag bypasses the proxy even with an empty list.
  r.direct = 1;
  EXPECT_TRUE(bypassesProxy(r, L{}));
}

}  // namespace
