// S3FileTest.cpp: s3://bucket/key objects: names that are refused, reads
// through a loopback store stub that checks every signature, the store's
// address when no other endpoint is named, and redirects that would take the
// credentials elsewhere.
#include "readdata/stream/S3File.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "base/http/HTTPClient.h"
#include "readdata/stream/StreamTestUtil.h"
#include "testutil/RemoteServers.h"
#include "testutil/SameText.h"

namespace {

// No credential source outside the test: HOME is an empty folder and the
// instance-metadata endpoint a refused loopback port.
class S3FileTest : public testing::Test {
 protected:
  S3FileTest() {
    for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                             "AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE", "AWS_ENDPOINT_URL",
                             "AWS_ENDPOINT_URL_S3", "http_proxy", "HTTP_PROXY"})
      set(name, nullptr);
    set("HOME", home.path().c_str());
    set("AWS_DEFAULT_REGION", "eu-west-3");
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed.port());
    set("AWS_EC2_METADATA_SERVICE_ENDPOINT", refused.c_str());
    commandOutput("mkdir -p " + store.file("bucket/dir"));
    data = sampleData(1500000);
    writeFile(store.file("bucket/dir/in.bam"), data);
  }
  void set(const char* name, const char* value) { env.push_back(std::make_unique<ScopedEnv>(name, value)); }
  std::unique_ptr<LocalServer> startStore(const TempDir& dir, const char* secret) {
    auto s = startStub(dir, R"({"s3": {"root": ")" + store.path() + R"(", "access_key": "AKIDTEST",
        "secret": ")" + secret + R"(", "token": "session-token", "region": "eu-west-3"}})");
    return s;
  }

  TempDir home, store, dir;
  ClosedPort closed;
  std::string data;
  std::vector<std::unique_ptr<ScopedEnv>> env;
};

TEST_F(S3FileTest, RefusedNames) {
  for (const char* url : {"s3://bucket", "s3://bucket/", "s3:///key", "s3://bucket:9000/key",
                          "s3://user@bucket/key", "s3://bucket/key?versionId=1"}) {
    errno = 0;
    EXPECT_EQ(openIOHandle(url, "r"), nullptr) << url;
    EXPECT_EQ(errno, ENOENT) << url;
  }
  errno = 0;
  EXPECT_EQ(openIOHandle("s3://bucket/key", "w"), nullptr);
  EXPECT_EQ(errno, EROFS);
}

TEST_F(S3FileTest, ReadsWithSignedRequests) {
  auto s3 = startStore(dir, "right-secret");
  set("AWS_ENDPOINT_URL_S3", s3->url("").c_str());
  // No credentials anywhere: refused with the reason.
  errno = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(openIOHandle("s3://bucket/dir/in.bam", "r"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(openFailureText("s3://bucket/dir/in.bam").rfind("Permission denied: No aws credential configured", 0), 0u)
      << openFailureText("s3://bucket/dir/in.bam");

  set("AWS_ACCESS_KEY_ID", "AKIDTEST");
  set("AWS_SECRET_ACCESS_KEY", "right-secret");
  set("AWS_SESSION_TOKEN", "session-token");
  auto f = openIOHandle("s3://bucket/dir/in.bam", "r");
  ASSERT_TRUE(f) << readFile(dir.file("stub.err"));
  EXPECT_EQ(f->size(), 1500000);
  auto clone = f->clone();
  ASSERT_TRUE(clone);
  EXPECT_SAME_TEXT(readAll(*f), data);
  ASSERT_EQ(clone->seek(1400000, SEEK_SET), 1400000);
  EXPECT_SAME_TEXT(readAll(*clone), data.substr(1400000));
  std::vector<std::string> seen = stubRequests(dir);
  ASSERT_EQ(seen.size(), 4u);  // HEAD, two GETs, the clone's GET
  for (const std::string& line : seen) {
    EXPECT_NE(line.find(R"("path": "/bucket/dir/in.bam")"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("X-Amz-Security-Token": "session-token")"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("Connection": "close")"), std::string::npos) << line;
  }
  errno = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(openIOHandle("s3://bucket/dir/absent.bam", "r"), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(errno, ENOENT);

  // A store that knows another secret refuses the signature.
  TempDir other;
  auto strict = startStore(other, "another-secret");
  set("AWS_ENDPOINT_URL_S3", strict->url("").c_str());
  errno = 0;
  std::string printed;
  testing::internal::CaptureStderr();
  EXPECT_EQ(openIOHandle("s3://bucket/dir/in.bam", "r"), nullptr);
  printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errno, EACCES);
  EXPECT_NE(printed.find("Authorization: <hidden>"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("session-token"), std::string::npos) << printed;
}

TEST_F(S3FileTest, VirtualHostedAddressOverTls) {
  set("AWS_ACCESS_KEY_ID", "AKIDTEST");
  set("AWS_SECRET_ACCESS_KEY", "s");
  // A proxy that refuses every tunnel shows where the requests would go,
  // without any of them leaving this machine.
  auto proxy = startStub(dir, R"({"CONNECT": [{"status": 403}]})");
  set("http_proxy", proxy->url("").c_str());
  // The process's client takes its proxy when first used; one made earlier
  // in this process (a run of several tests) would go out to the real store.
  if (defaultHTTPClient().describe() != "http://127.0.0.1:" + std::to_string(proxy->port()))
    GTEST_SKIP() << "needs a process of its own, as CTest runs it";
  testing::internal::CaptureStderr();
  EXPECT_EQ(openIOHandle("s3://my-bucket/dir/in.bam", "r"), nullptr);
  testing::internal::GetCapturedStderr();
  std::vector<std::string> seen = stubRequests(dir);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0].find(R"("path": "my-bucket.s3.amazonaws.com:443")"), std::string::npos) << seen[0];
}

// The store's credentials go only to the store: a redirect to another host,
// or from https to http, is refused naming both URLs, and the other host
// never hears of the keys or the session token; a redirect within the store
// is signed again and followed.
TEST_F(S3FileTest, RedirectsKeepTheCredentialsWithTheStore) {
  set("AWS_ACCESS_KEY_ID", "AKIDTEST");
  set("AWS_SECRET_ACCESS_KEY", "right-secret");
  set("AWS_SESSION_TOKEN", "session-token");
  TempDir elsewhere;
  auto other = startStore(elsewhere, "right-secret");
  const std::string away = "http://localhost:" + std::to_string(other->port()) + "/bucket/dir/in.bam";
  auto s3 = startStub(dir, R"({"s3": {"root": ")" + store.path() + R"(", "access_key": "AKIDTEST",
      "secret": "right-secret", "token": "session-token", "region": "eu-west-3"},
      "/bucket/dir/away.bam": [{"status": 307, "headers": {"Location": ")" + away + R"("}}],
      "/bucket/dir/old.bam": [{"status": 301, "headers": {"Location": "/bucket/dir/in.bam"}}]})");
  set("AWS_ENDPOINT_URL_S3", s3->url("").c_str());

  errno = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(openIOHandle("s3://bucket/dir/away.bam", "r"), nullptr);
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(stubRequests(elsewhere).empty()) << stubRequests(elsewhere).front();
  const std::string cause = openFailureText("s3://bucket/dir/away.bam");
  EXPECT_EQ(cause, "Input/output error: Redirect 307 from " + s3->url("/bucket/dir/away.bam") + " to " + away +
                       " not followed: the credentials for 127.0.0.1 are not sent to another host");
  EXPECT_EQ(printed.find("session-token"), std::string::npos) << printed;
  EXPECT_EQ(cause.find("session-token"), std::string::npos) << cause;

  // Within the store: signed again (the stub checks every signature).
  auto f = openIOHandle("s3://bucket/dir/old.bam", "r");
  ASSERT_TRUE(f) << readFile(dir.file("stub.err"));
  EXPECT_SAME_TEXT(readAll(*f), data);
}

TEST_F(S3FileTest, NoRedirectFromHttpsToHttp) {
  set("AWS_ACCESS_KEY_ID", "AKIDTEST");
  set("AWS_SECRET_ACCESS_KEY", "right-secret");
  set("AWS_SESSION_TOKEN", "session-token");
  TestCertificate cert = makeCertificate(dir, "store", "DNS:localhost");
  set("SSL_CERT_FILE", cert.cert.c_str());
  TempDir plainDir;
  auto plain = startStore(plainDir, "right-secret");
  const std::string clear = "http://localhost:" + std::to_string(plain->port()) + "/bucket/dir/in.bam";
  auto s3 = startStub(dir, R"({"tls": {"cert": ")" + cert.cert + R"(", "key": ")" + cert.key + R"("},
      "s3": {"root": ")" + store.path() + R"(", "access_key": "AKIDTEST", "secret": "right-secret",
             "token": "session-token", "region": "eu-west-3"},
      "/bucket/dir/clear.bam": [{"status": 302, "headers": {"Location": ")" + clear + R"("}}]})");
  const std::string endpoint = "https://localhost:" + std::to_string(s3->port());
  set("AWS_ENDPOINT_URL_S3", endpoint.c_str());
  // Over TLS the store itself is reached.
  auto f = openIOHandle("s3://bucket/dir/in.bam", "r");
  ASSERT_TRUE(f) << readFile(dir.file("stub.err"));
  EXPECT_EQ(f->size(), 1500000);

  testing::internal::CaptureStderr();
  EXPECT_EQ(openIOHandle("s3://bucket/dir/clear.bam", "r"), nullptr);
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(stubRequests(plainDir).empty()) << stubRequests(plainDir).front();
  EXPECT_NE(printed.find("Redirect 302 from " + endpoint + "/bucket/dir/clear.bam to " + clear +
                         " not followed: the credentials for localhost are not sent over plain http\n"),
            std::string::npos)
      << printed;
}

}  // namespace
