// HTTPOpenerTest.cpp: connections as they go out: TLS that verifies the
// server (trusted roots, host name, SNI), an HTTP CONNECT proxy (tinyproxy,
// and a scripted one for the 407 rules) and a SOCKS5 proxy (microsocks).
#include "base/http/HTTPOpener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/http/HTTPAuth.h"
#include "base/http/HTTPClient.h"
#include "base/http/HTTPFailure.h"
#include "base/http/HTTPRequest.h"
#include "testutil/RemoteServers.h"

namespace {

// A GET through a client built now, with `proxy` as http_proxy (null: none)
// and `certFile` as SSL_CERT_FILE (null: the system's roots).
HTTPResponse get(const std::string& url, const char* proxy, const char* certFile, bool* ok = nullptr,
                 HTTPClient* reuse = nullptr) {
  ScopedEnv p("http_proxy", proxy), cert("SSL_CERT_FILE", certFile);
  HTTPClient fresh;
  HTTPClient& client = reuse ? *reuse : fresh;
  if (!reuse) client.init();
  HTTPRequest request;
  request.setUrl(url);
  HTTPResponse response;
  bool done = client.perform(request, response, defaultHTTPAuth());
  if (ok) *ok = done;
  return response;
}

class HTTPOpenerTest : public testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.file("data.txt"), "remote bytes\n");
    cert = makeCertificate(dir, "server", "IP:127.0.0.1,DNS:localhost");
  }
  std::string tlsUrl(const LocalServer& s, const std::string& host = "127.0.0.1") {
    return "https://" + host + ":" + std::to_string(s.port()) + "/data.txt";
  }
  TempDir dir;
  TestCertificate cert;
};

TEST_F(HTTPOpenerTest, TlsVerifiesServerAndSendsServerName) {
  auto nginx = startNginx(dir, dir.path(), &cert);
  bool ok = false;
  HTTPResponse r = get(tlsUrl(*nginx), nullptr, cert.cert.c_str(), &ok);
  ASSERT_TRUE(ok) << r.body;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "remote bytes\n");
  r = get(tlsUrl(*nginx, "localhost"), nullptr, cert.cert.c_str(), &ok);
  ASSERT_TRUE(ok) << r.body;
  EXPECT_NE(settledAccessLog(dir).find("200 sni=localhost"), std::string::npos);

  // Not among the trusted roots.
  r = get(tlsUrl(*nginx), nullptr, nullptr, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("TLS handshake with 127.0.0.1 failed: self-signed certificate"), std::string::npos)
      << r.body;
  // Trusted, but made out to another name.
  TestCertificate other = makeCertificate(dir, "other", "DNS:other.example");
  auto wrongName = startNginx(dir, dir.path(), &other);
  r = get(tlsUrl(*wrongName, "localhost"), nullptr, other.cert.c_str(), &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(r.body.find("hostname mismatch"), std::string::npos) << r.body;
  r = get(tlsUrl(*wrongName), nullptr, other.cert.c_str(), &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(r.body.find("IP address mismatch"), std::string::npos) << r.body;
}

TEST_F(HTTPOpenerTest, ConnectProxyWithBasicChallenge) {
  auto target = startStub(dir, R"({"/t": [{"body": "through the tunnel"}]})", "target");
  auto nginx = startNginx(dir, dir.path(), &cert);
  auto proxy = startTinyproxy(dir, "alice", "s3cret");
  const std::string withUser = "http://alice:s3cret@127.0.0.1:" + std::to_string(proxy->port());
  ScopedEnv cert("SSL_CERT_FILE", this->cert.cert.c_str()), proxyEnv("http_proxy", withUser.c_str());
  HTTPClient client;
  client.init();
  for (const std::string& url : {target->url("/t"), tlsUrl(*nginx), target->url("/t")}) {
    SCOPED_TRACE(url);
    bool ok = false;
    HTTPResponse r = get(url, withUser.c_str(), this->cert.cert.c_str(), &ok, &client);
    ASSERT_TRUE(ok) << r.status << " " << r.body;
    EXPECT_EQ(r.status, 200);
  }
  EXPECT_NE(readFile(dir.file("tinyproxy.log")).find("CONNECT 127.0.0.1:" + std::to_string(nginx->port())),
            std::string::npos);
  EXPECT_EQ(stubRequests(dir, "target").size(), 2u);

  // Wrong credentials: the proxy's refusal stays (tinyproxy says 401).
  const std::string wrong = "http://alice:nope@127.0.0.1:" + std::to_string(proxy->port());
  bool ok = true;
  HTTPResponse r = get(target->url("/t"), wrong.c_str(), nullptr, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r.status / 100, 4);
}

TEST_F(HTTPOpenerTest, ProxyChallengeRules) {
  auto proxy = startStub(dir, R"({"CONNECT": [{"status": 407, "headers":
      {"Proxy-Authenticate": "Basic realm=\"stub\""}}]})");
  const std::string url = "http://al:pw@127.0.0.1:" + std::to_string(proxy->port());
  ScopedEnv env("http_proxy", url.c_str());
  HTTPClient client;
  client.init();
  bool ok = true;
  // One more CONNECT with the credentials; refused again, no third.
  HTTPResponse r = get("https://data.example/x", url.c_str(), nullptr, &ok, &client);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r.status, 407);
  EXPECT_EQ(r.body, "");
  std::vector<std::string> seen = stubRequests(dir);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find(R"("path": "data.example:443")"), std::string::npos) << seen[0];
  EXPECT_EQ(seen[0].find("Proxy-Authorization"), std::string::npos);
  EXPECT_NE(seen[1].find(R"("Proxy-Authorization": "Basic YWw6cHc=")"), std::string::npos) << seen[1];
  // From now on the credentials go at once.
  r = get("http://data.example/x", url.c_str(), nullptr, &ok, &client);
  EXPECT_EQ(r.body, "Proxy authentiation failed\n");
  EXPECT_EQ(stubRequests(dir).size(), 3u);

  TempDir other;
  auto noBasic = startStub(other, R"({"CONNECT": [{"status": 407, "headers":
      {"Proxy-Authenticate": "Negotiate, NTLM"}}]})");
  const std::string url2 = "http://127.0.0.1:" + std::to_string(noBasic->port());
  r = get("http://data.example/x", url2.c_str(), nullptr, &ok);
  EXPECT_EQ(r.status, 407);
  EXPECT_EQ(r.body, "Unsupported authentication scheme: negotiateUnsupported authentication scheme: ntlm");
  EXPECT_EQ(stubRequests(other).size(), 1u);
}

// What a proxy refused is said to come from the proxy, with its status and
// the opener's own text ("Proxy authentiation failed" when the credentials
// went and were refused), never as the server's answer.
TEST_F(HTTPOpenerTest, RefusalsNameTheProxy) {
  auto proxy = startStub(dir, R"({"CONNECT": [{"status": 407, "headers":
      {"Proxy-Authenticate": "Basic realm=\"stub\""}}]})");
  const std::string port = std::to_string(proxy->port());
  const std::string url = "http://al:pw@127.0.0.1:" + port;
  ScopedEnv env("http_proxy", url.c_str());
  HTTPClient client;
  client.init();
  HTTPRequest request;
  request.setUrl("http://data.example/x");
  HTTPResponse response;
  EXPECT_FALSE(client.perform(request, response, defaultHTTPAuth()));  // the challenge, answered once
  request.setUrl("http://data.example/x");
  EXPECT_FALSE(client.perform(request, response, defaultHTTPAuth()));  // the credentials at once, refused
  EXPECT_EQ(response.proxy, "http://al:<hidden>@127.0.0.1:" + port);
  EXPECT_EQ(describeFailure(request, response, request.maskedUrl()),
            "the proxy http://al:<hidden>@127.0.0.1:" + port +
                " refused the tunnel to data.example with 407 Proxy Authentication Required: "
                "Proxy authentiation failed");

  ClosedPort closed;
  const std::string gone = "http://127.0.0.1:" + std::to_string(closed.port());
  bool ok = true;
  response = get("http://data.example/x", gone.c_str(), nullptr, &ok);
  EXPECT_FALSE(ok);
  request.setUrl("http://data.example/x");
  EXPECT_EQ(describeFailure(request, response, request.maskedUrl()),
            "the proxy " + gone + ": Failed to connect: Connection refused");
  auto socks = startMicrosocks(dir, "bob", "hunter2");
  const std::string wrong = "socks5://bob:nope@127.0.0.1:" + std::to_string(socks->port());
  response = get("http://data.example/x", wrong.c_str(), nullptr, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(describeFailure(request, response, request.maskedUrl()),
            "the proxy socks5://bob:<hidden>@127.0.0.1:" + std::to_string(socks->port()) + ": Basic auth failed");
}

TEST_F(HTTPOpenerTest, ConcurrentChallengesShareOneAuthenticator) {
  // Threads that meet the first 407 together all end up signing with the one
  // installed authenticator; none may use one that was freed (a sanitizer
  // build shows it).
  auto proxy = startStub(dir, R"({"CONNECT": [{"status": 407, "headers":
      {"Proxy-Authenticate": "Basic realm=\"stub\""}}]})");
  const std::string url = "http://al:pw@127.0.0.1:" + std::to_string(proxy->port());
  ScopedEnv env("http_proxy", url.c_str());
  HTTPClient client;
  client.init();
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      HTTPRequest request;
      request.setUrl("http://data.example/x");
      HTTPResponse response;
      if (!client.perform(request, response, defaultHTTPAuth()) && response.status == 407) ++refused;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(refused, 8);
  for (const std::string& line : stubRequests(dir)) {
    if (line.find("Proxy-Authorization") != std::string::npos) {
      EXPECT_NE(line.find(R"("Proxy-Authorization": "Basic YWw6cHc=")"), std::string::npos) << line;
    }
  }
}

TEST_F(HTTPOpenerTest, Socks5Proxy) {
  auto target = startStub(dir, R"({"/t": [{"body": "via socks"}]})", "target");
  auto nginx = startNginx(dir, dir.path(), &cert);
  auto socks = startMicrosocks(dir, "bob", "hunter2");
  const std::string port = std::to_string(socks->port());
  const std::string good = "socks5://bob:hunter2@127.0.0.1:" + port;
  for (const std::string& url : {target->url("/t"), tlsUrl(*nginx), tlsUrl(*nginx, "localhost")}) {
    SCOPED_TRACE(url);
    bool ok = false;
    HTTPResponse r = get(url, good.c_str(), cert.cert.c_str(), &ok);
    ASSERT_TRUE(ok) << r.status << " " << r.body;
    EXPECT_EQ(r.status, 200);
  }
  struct Case {
    std::string proxy, body;
  };
  const Case refusals[] = {
      {"socks5://bob:wrong@127.0.0.1:" + port, "Basic auth failed\n"},
      {"socks5://127.0.0.1:" + port, "Auth methods not supported\n"},
      {"socks5://" + std::string(256, 'u') + ":x@127.0.0.1:" + port,
       "SOCKS5 user name and password are limited to 255 bytes each\n"},
  };
  for (const Case& c : refusals) {
    bool ok = true;
    HTTPResponse r = get(target->url("/t"), c.proxy.c_str(), nullptr, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, c.body);
  }
  auto open = startMicrosocks(dir);
  const std::string anonymous = "socks5://127.0.0.1:" + std::to_string(open->port());
  bool ok = false;
  HTTPResponse r = get(target->url("/t"), anonymous.c_str(), nullptr, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(r.body, "via socks");
  r = get("http://" + std::string(256, 'h') + "/t", anonymous.c_str(), nullptr, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r.body, "SOCKS5 host name longer than 255 bytes: " + std::string(256, 'h') + "\n");
}

}  // namespace
