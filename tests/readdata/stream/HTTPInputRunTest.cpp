// HTTPInputRunTest.cpp: whole runs on remote inputs whose servers misbehave
// or whose URLs carry secrets: the store that redirects elsewhere, a URL with
// a password, a presigned URL, a server that refuses or fails the reads, one
// that goes silent, a remote reference, and a proxy that refuses the tunnel.
// Each run says what happened in words of its own, once, shows no secret,
// and a failed one leaves no output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/RemoteServers.h"
#include "testutil/SameText.h"

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";
const char kStoreError[] =
    R"(<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>ExpiredToken</Code>)"
    R"(<Message>The provided token has expired.</Message><RequestId>4442587F</RequestId></Error>)";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HTTPInputRunTest : public testing::Test {
 protected:
  HTTPInputRunTest() {
    for (const char* name : {"short.bam", "short.bam.bai", "ref.fa", "ref.fa.fai"})
      commandOutput("cp " + kData + name + " " + served.path());
    commandOutput("mkdir -p " + served.file("bucket/runs") + " && cp " + kData + "short.bam " + kData +
                  "short.bam.bai " + served.file("bucket/runs"));
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "AWS_PROFILE", "AWS_CONFIG_FILE",
                             "AWS_SHARED_CREDENTIALS_FILE", "AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_S3"})
      set(name, nullptr);
    set("HOME", served.path().c_str());
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed.port());
    set("AWS_EC2_METADATA_SERVICE_ENDPOINT", refused.c_str());
  }
  void set(const char* name, const char* value) { env.push_back(std::make_unique<ScopedEnv>(name, value)); }

  // kestrova -r REF -i INPUT --algo ReadWriter out.bam
  ToolResult run(const std::string& input, const std::string& ref = "", const std::vector<std::string>& extraEnv = {}) {
    return runTool(KESTROVA_BINARY,
                   {"--temp_dir", work.path(), "-t", "2", "-r", ref.empty() ? served.file("ref.fa") : ref, "-i", input,
                    "--algo", "ReadWriter", work.file("out.bam")},
                   extraEnv);
  }
  std::string reads(const std::string& bam) { return commandOutput("samtools view " + bam); }
  bool outputLeft() { return exists(work.file("out.bam")); }
  static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  TempDir served, work, servers;
  ClosedPort closed;
  std::vector<std::unique_ptr<ScopedEnv>> env;
};

// The store answers with a redirect to another host: the run refuses it,
// naming both URLs, and the other host hears nothing of the keys.
TEST_F(HTTPInputRunTest, StoreRedirectToAnotherHostIsRefused) {
  TempDir otherDir;
  const std::string store = R"("s3": {"root": ")" + served.path() + R"(", "access_key": "AKIDRUN",
      "secret": "run-secret", "token": "TOKEN-SECRET", "region": "us-west-1"})";
  auto other = startStub(otherDir, "{" + store + "}");
  const std::string away = "http://localhost:" + std::to_string(other->port()) + "/bucket/runs/short.bam";
  auto s3 = startStub(servers, "{" + store + R"(, "/bucket/runs/short.bam": [{"status": 307,
      "headers": {"Location": ")" + away + R"("}}]})");
  ToolResult r = run("s3://bucket/runs/short.bam", "",
                     {"AWS_ENDPOINT_URL_S3=" + s3->url(""), "AWS_ACCESS_KEY_ID=AKIDRUN",
                      "AWS_SECRET_ACCESS_KEY=run-secret", "AWS_SESSION_TOKEN=TOKEN-SECRET",
                      "AWS_DEFAULT_REGION=us-west-1"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.err, "Redirect 307 from " + s3->url("/bucket/runs/short.bam") + " to " + away +
                             " not followed: the credentials for 127.0.0.1 are not sent to another host"))
      << r.err;
  EXPECT_TRUE(stubRequests(otherDir).empty()) << stubRequests(otherDir).front();
  EXPECT_FALSE(has(r.err, "TOKEN-SECRET"));
  EXPECT_FALSE(outputLeft());
}

// A password in a URL is never sent, so the URL is refused before any
// request, as the reads, the reference, known sites or dbSNP: said once, as
// the run's one error; the password shows nowhere.
TEST_F(HTTPInputRunTest, UrlWithPasswordIsRefusedOnceAndNotShown) {
  auto stub = startStub(servers, R"({"/short.bam": {"file": ")" + served.file("short.bam") + R"("},
      "/ref.fa": {"file": ")" + served.file("ref.fa") + R"("}})");
  const std::string at = "127.0.0.1:" + std::to_string(stub->port());
  const std::string bam = "http://alice:pw-SECRET@" + at + "/short.bam", ref = "http://alice:pw-SECRET@" + at + "/ref.fa",
                    vcf = "http://alice:pw-SECRET@" + at + "/sites.vcf.gz";
  const std::string refusal =
      ": Invalid argument: a user name or password in the URL is not supported: requests to servers carry no "
      "credentials; give the URL without them (a presigned URL carries its own)\n";
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const Case cases[] = {
      {{"-r", served.file("ref.fa"), "-i", bam, "--algo", "ReadWriter", work.file("out.bam")},
       "Error: Failed to open http://alice:<hidden>@" + at + "/short.bam" + refusal},
      {{"-r", ref, "-i", served.file("short.bam"), "--algo", "ReadWriter", work.file("out.bam")},
       "Error: Failed to open FASTA file http://alice:<hidden>@" + at + "/ref.fa" + refusal},
      {{"-r", served.file("ref.fa"), "-i", served.file("short.bam"), "--algo", "QualCal", "-k", vcf,
        work.file("out.table")},
       "Error: Failed to open vcf file http://alice:<hidden>@" + at + "/sites.vcf.gz" + refusal},
      {{"-r", served.file("ref.fa"), "-i", served.file("short.bam"), "--algo", "Haplotyper", "-d", vcf,
        work.file("out.vcf.gz")},
       "Error: Failed to open vcf file http://alice:<hidden>@" + at + "/sites.vcf.gz" + refusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ToolResult r = runTool(KESTROVA_BINARY, c.words);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(has(r.err, "pw-SECRET")) << r.err;
    EXPECT_TRUE(has(r.err, "cmdline: ")) << r.err;
    const std::size_t first = r.err.find(c.error);
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("is not supported", first + c.error.size()), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("is not supported"), r.err.find("is not supported", first)) << r.err;
    EXPECT_TRUE(stubRequests(servers).empty());
    for (const char* out : {"out.bam", "out.table", "out.vcf.gz"}) EXPECT_FALSE(exists(work.file(out)));
  }
}

// An open the server refuses is said once, as the run's one error, with the
// request and its answer printed once (none for a 404); an index looked up
// under its first name and found under its second reads with nothing said.
TEST_F(HTTPInputRunTest, ServerRefusalOfAnOpenIsSaidOnce) {
  commandOutput("cp " + served.file("short.bam") + " " + served.file("other.bam") + " && cp " +
                served.file("short.bam.bai") + " " + served.file("other.bai"));
  auto stub = startStub(servers, R"({"/denied.bam": [{"status": 403, "reason": "Forbidden"}],
      "/other.bam": {"file": ")" + served.file("other.bam") + R"("},
      "/other.bai": {"file": ")" + served.file("other.bai") + R"("}})");
  struct Case {
    const char* path;
    const char* cause;
    std::size_t dumps;
  };
  const Case cases[] = {
      {"/absent.bam", ": No such file or directory: the server answered 404 Not Found to HEAD\n", 0},
      {"/denied.bam", ": Permission denied: the server answered 403 Forbidden to HEAD\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ToolResult r = run(stub->url(c.path));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "Error: Failed to open " + stub->url(c.path) + c.cause)) << r.err;
    std::size_t dumps = 0, said = 0;
    for (std::size_t at = 0; (at = r.err.find("Request HEAD\n", at)) != std::string::npos; ++at) ++dumps;
    for (std::size_t at = 0; (at = r.err.find("the server answered", at)) != std::string::npos; ++at) ++said;
    EXPECT_EQ(dumps, c.dumps) << r.err;
    EXPECT_EQ(said, 1u) << r.err;
    EXPECT_FALSE(outputLeft());
  }
  ToolResult r = run(stub->url("/other.bam"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has(r.err, "Request HEAD")) << r.err;
  EXPECT_FALSE(has(r.err, "404")) << r.err;
  EXPECT_SAME_TEXT(reads(work.file("out.bam")), reads(served.file("short.bam")));
}

// A presigned URL: the index is asked for before the query, the run reads
// what a local run reads, and the signature and token are hidden in the
// cmdline echo and the output's @PG line.
TEST_F(HTTPInputRunTest, PresignedUrlReadsWithItsIndexAndHidesItsSecrets) {
  auto stub = startStub(servers, R"({"/short.bam": {"file": ")" + served.file("short.bam") + R"("},
      "/short.bam.bai": {"file": ")" + served.file("short.bam.bai") + R"("}})");
  const std::string query = "?X-Amz-Credential=AKID-SECRET%2F20260101&X-Amz-Signature=SIG-SECRET"
                            "&X-Amz-Security-Token=TOKEN-SECRET";
  ToolResult r = run(stub->url("/short.bam") + query);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_SAME_TEXT(reads(work.file("out.bam")), reads(served.file("short.bam")));
  const std::string header = commandOutput("samtools view -H " + work.file("out.bam"));
  for (const std::string& text : {r.err, header})
    for (const char* secret : {"AKID-SECRET", "SIG-SECRET", "TOKEN-SECRET"}) EXPECT_FALSE(has(text, secret)) << text;
  EXPECT_TRUE(has(header, "\tCL:" + std::string(KESTROVA_BINARY) + " --temp_dir ")) << header;
  EXPECT_TRUE(has(header, "short.bam?X-Amz-Credential=<hidden>&X-Amz-Signature=<hidden>&X-Amz-Security-Token=<hidden>"))
      << header;
  bool indexAsked = false;
  for (const std::string& line : stubRequests(servers))
    indexAsked = indexAsked || has(line, R"("path": "/short.bam.bai)" + query + "\"");
  EXPECT_TRUE(indexAsked);
}

// A server that refuses or fails the reads: the error says what it answered
// (the store's code and message on a line of their own), and neither the
// file nor its index is blamed.
TEST_F(HTTPInputRunTest, ServerRefusalsAreSaidAsTheServersAnswer) {
  auto stub = startStub(servers, R"({
      "/denied.bam": {"file": ")" + served.file("short.bam") + R"(", "get": [{"status": 403, "reason": "Forbidden",
                      "headers": {"Content-Type": "application/xml"}, "body": ")" + kStoreError + R"("}]},
      "/denied.bam.bai": {"file": ")" + served.file("short.bam.bai") + R"("},
      "/expires.bam": {"file": ")" + served.file("short.bam") + R"(", "get": [{"serve": true}, {"serve": true},
                       {"serve": true}, {"serve": true}, {"status": 403, "reason": "Forbidden",
                       "headers": {"Content-Type": "application/xml"}, "body": ")" + kStoreError + R"("}]},
      "/expires.bam.bai": {"file": ")" + served.file("short.bam.bai") + R"("},
      "/failing.bam": {"file": ")" + served.file("short.bam") + R"(", "get": [{"status": 500}]},
      "/failing.bam.bai": {"file": ")" + served.file("short.bam.bai") + R"("}})");
  struct Case {
    const char* path;
    const char* answer;
  };
  const Case cases[] = {
      {"/denied.bam", "the server answered 403 Forbidden to GET bytes="},
      // The first reads are served, then the token expires while records are read.
      {"/expires.bam", "the server answered 403 Forbidden to GET bytes="},
      {"/failing.bam", "the server answered 500 Internal Server Error to GET bytes="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ToolResult r = run(stub->url(c.path));
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(has(r.err, "Error: Failed to read " + stub->url(c.path) + ": " + c.answer)) << r.err;
    if (std::string(c.path) != "/failing.bam")
      EXPECT_TRUE(has(r.err, "\nExpiredToken: The provided token has expired.\n")) << r.err;
    for (const char* blame : {"quickcheck", "index it again", "corrupted or truncated", "end-of-file block"})
      EXPECT_FALSE(has(r.err, blame)) << r.err;
    // The store's body ends its line in the dump: nothing runs into the next.
    EXPECT_FALSE(has(r.err, "</Error>Request") || has(r.err, "</Error>Error")) << r.err;
    EXPECT_FALSE(outputLeft());
  }
}

// A server that accepts the connection and never answers, or stops in the
// middle of a body: the run ends (here within seconds, the stall bound being
// shortened to 1 s for the test) with an error naming the URL, and leaves no
// output. `timeout` ends a run that would wait for ever.
TEST_F(HTTPInputRunTest, SilentServerEndsTheRun) {
  auto stub = startStub(servers, R"({"/silent.bam": {"silent": true},
      "/stalls.bam": {"file": ")" + served.file("short.bam") + R"(", "range": "stall"},
      "/stalls.bam.bai": {"file": ")" + served.file("short.bam.bai") + R"("}})");
  for (const char* path : {"/silent.bam", "/stalls.bam"}) {
    SCOPED_TRACE(path);
    const auto start = std::chrono::steady_clock::now();
    ToolResult r = runTool("/usr/bin/timeout",
                           {"120", KESTROVA_BINARY, "--temp_dir", work.path(), "-r", served.file("ref.fa"), "-i",
                            stub->url(path), "--algo", "ReadWriter", work.file("out.bam")},
                           {"KESTROVA_HTTP_STALL_SECONDS=1"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_LT(seconds, 30);
    EXPECT_TRUE(has(r.err, "Error: Failed to open " + stub->url(path) + ": Connection timed out")) << r.err;
    EXPECT_TRUE(has(r.err, "No answer from 127.0.0.1 within 1 s")) << r.err;
    EXPECT_FALSE(outputLeft());
  }
}

// A remote reference: its .fai is read from beside it on the server.
TEST_F(HTTPInputRunTest, RemoteReferenceWithItsIndex) {
  auto stub = startStub(servers, R"({"/ref.fa": {"file": ")" + served.file("ref.fa") + R"("},
      "/ref.fa.fai": {"file": ")" + served.file("ref.fa.fai") + R"("}})");
  ToolResult r = run(served.file("short.bam"), stub->url("/ref.fa"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_SAME_TEXT(reads(work.file("out.bam")), reads(served.file("short.bam")));
}

// A proxy that refuses the tunnel is named as the one that refused.
TEST_F(HTTPInputRunTest, ProxyRefusalNamesTheProxy) {
  auto stub = startStub(servers, R"({"/short.bam": {"file": ")" + served.file("short.bam") + R"("}})");
  auto proxy = startTinyproxy(servers, "alice", "right-pw");
  const std::string route = "127.0.0.1:" + std::to_string(proxy->port());
  ToolResult r = run(stub->url("/short.bam"), "", {"http_proxy=http://alice:wrong-pw@" + route});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.err, "the proxy http://alice:<hidden>@" + route + " refused the tunnel to 127.0.0.1:" +
                             std::to_string(stub->port()) + " with 401 Unauthorized"))
      << r.err;
  EXPECT_FALSE(has(r.err, "wrong-pw")) << r.err;
  EXPECT_FALSE(outputLeft());
}

}  // namespace
