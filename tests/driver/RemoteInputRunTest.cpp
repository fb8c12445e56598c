// RemoteInputRunTest.cpp: whole ReadWriter runs on a BAM read from loopback
// servers (nginx over HTTP and HTTPS, through tinyproxy with a Basic challenge
// and through microsocks, and from an S3 store stub that checks signatures)
// write the same reads and header as the run on the local file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RunTool.h"
#include "testutil/RemoteServers.h"
#include "testutil/SameText.h"

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";

// The output's reads, and its header without the @PG lines (they name the input).
std::string content(const std::string& bam) {
  return commandOutput("samtools view -h " + bam + " | grep -v '^@PG'");
}

class RemoteInputRunTest : public testing::Test {
 protected:
  RemoteInputRunTest() {
    commandOutput("cp " + kData + "short.bam " + kData + "short.bam.bai " + served.path());
    commandOutput("mkdir -p " + served.file("bucket/runs") + " && cp " + kData + "short.bam " + kData +
                  "short.bam.bai " + served.file("bucket/runs"));
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "AWS_PROFILE",
                             "AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE", "AWS_ENDPOINT_URL"})
      set(name, nullptr);
    set("HOME", served.path().c_str());
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed.port());
    set("AWS_EC2_METADATA_SERVICE_ENDPOINT", refused.c_str());
    local = run(kData + "short.bam", "local.bam");
  }
  void set(const char* name, const char* value) { env.push_back(std::make_unique<ScopedEnv>(name, value)); }

  // kestrova -r ref -i INPUT --algo ReadWriter OUT; the output's content.
  std::string run(const std::string& input, const std::string& out) {
    ToolResult r = runTool(KESTROVA_BINARY, {"--temp_dir", work.path(), "-t", "2", "-r", kData + "ref.fa", "-i",
                                             input, "--algo", "ReadWriter", work.file(out)});
    EXPECT_EQ(r.status, 0) << input << "\n" << r.err;
    return r.status == 0 ? content(work.file(out)) : "";
  }

  TempDir served, work, servers;
  ClosedPort closed;
  std::vector<std::unique_ptr<ScopedEnv>> env;
  std::string local;
};

TEST_F(RemoteInputRunTest, HttpHttpsAndProxies) {
  ASSERT_FALSE(local.empty());
  TestCertificate cert = makeCertificate(servers, "server", "IP:127.0.0.1,DNS:localhost");
  auto plain = startNginx(servers, served.path());
  EXPECT_SAME_TEXT(run(plain->url("/short.bam"), "http.bam"), local);

  TempDir tlsDir;
  auto tls = startNginx(tlsDir, served.path(), &cert);
  const std::string secure = "https://localhost:" + std::to_string(tls->port()) + "/short.bam";
  set("SSL_CERT_FILE", cert.cert.c_str());
  EXPECT_SAME_TEXT(run(secure, "https.bam"), local);

  auto proxy = startTinyproxy(servers, "alice", "s3cret");
  const std::string viaProxy = "http://alice:s3cret@127.0.0.1:" + std::to_string(proxy->port());
  {
    ScopedEnv p("http_proxy", viaProxy.c_str());
    EXPECT_SAME_TEXT(run(secure, "proxy.bam"), local);
  }
  auto socks = startMicrosocks(servers, "bob", "hunter2");
  const std::string viaSocks = "socks5://bob:hunter2@127.0.0.1:" + std::to_string(socks->port());
  {
    ScopedEnv p("http_proxy", viaSocks.c_str());
    EXPECT_SAME_TEXT(run(plain->url("/short.bam"), "socks.bam"), local);
  }
  EXPECT_NE(readFile(servers.file("tinyproxy.log")).find("CONNECT localhost:" + std::to_string(tls->port())),
            std::string::npos);

  // A missing object fails the run with the reason.
  ToolResult r = runTool(KESTROVA_BINARY, {"--temp_dir", work.path(), "-r", kData + "ref.fa", "-i",
                                           plain->url("/absent.bam"), "--algo", "ReadWriter", work.file("x.bam")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

TEST_F(RemoteInputRunTest, S3Object) {
  ASSERT_FALSE(local.empty());
  auto s3 = startStub(servers, R"({"s3": {"root": ")" + served.path() + R"(", "access_key": "AKIDRUN",
      "secret": "run-secret", "token": "", "region": "us-west-1"}})");
  set("AWS_ENDPOINT_URL_S3", s3->url("").c_str());
  set("AWS_ACCESS_KEY_ID", "AKIDRUN");
  set("AWS_SECRET_ACCESS_KEY", "run-secret");
  set("AWS_SESSION_TOKEN", nullptr);
  set("AWS_DEFAULT_REGION", "us-west-1");
  EXPECT_SAME_TEXT(run("s3://bucket/runs/short.bam", "s3.bam"), local);
  EXPECT_GE(stubRequests(servers).size(), 3u);
}

}  // namespace
