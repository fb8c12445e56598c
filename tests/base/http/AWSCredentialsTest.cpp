// AWSCredentialsTest.cpp: where the keys and region come from (environment,
// config and credentials files under HOME, a loopback instance-metadata
// stub), in which order, the errors, the INI reader and refreshes.
#include "base/http/AWSCredentials.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <utime.h>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

#include "testutil/RemoteServers.h"

namespace {

using Values = std::map<std::string, std::string>;

// Every variable the credentials read, cleared; HOME is a fresh folder and the
// instance-metadata endpoint a refused loopback port unless a test sets one,
// so no lookup ever leaves this machine.
class AWSCredentialsTest : public testing::Test {
 protected:
  AWSCredentialsTest() {
    for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                             "AWS_DEFAULT_REGION", "AWS_PROFILE", "AWS_CONFIG_FILE",
                             "AWS_SHARED_CREDENTIALS_FILE", "http_proxy", "HTTP_PROXY"})
      env.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    env.push_back(std::make_unique<ScopedEnv>("HOME", home.path().c_str()));
    setEndpoint("http://127.0.0.1:" + std::to_string(closed.port()));
    commandOutput("mkdir -p " + home.file(".aws"));
  }
  void setEndpoint(const std::string& url) {
    endpoint.reset();  // restores the outer value first, then the new one is set
    endpoint = std::make_unique<ScopedEnv>("AWS_EC2_METADATA_SERVICE_ENDPOINT", url.c_str());
  }
  void set(const char* name, const char* value) { env.push_back(std::make_unique<ScopedEnv>(name, value)); }
  std::string error(int sources = -1) {
    try {
      AWSCredentials c(sources, nullptr);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  TempDir home;
  ClosedPort closed;
  std::vector<std::unique_ptr<ScopedEnv>> env;
  std::unique_ptr<ScopedEnv> endpoint;
};

TEST_F(AWSCredentialsTest, Errors) {
  EXPECT_EQ(error(), "No aws credential configured");
  {
    ScopedEnv id("AWS_ACCESS_KEY_ID", "AKID");
    EXPECT_EQ(error(), "Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set");
  }
  {
    ScopedEnv secret("AWS_SECRET_ACCESS_KEY", "s");
    EXPECT_EQ(error(), "Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set");
  }
  set("AWS_ACCESS_KEY_ID", "AKID");
  set("AWS_SECRET_ACCESS_KEY", "s");
  EXPECT_EQ(error(), "");  // a missing config file under HOME is no error
  {
    ScopedEnv config("AWS_CONFIG_FILE", home.file("absent").c_str());
    EXPECT_EQ(error(), "Failed to load from AWS_CONFIG_FILE " + home.file("absent"));
  }
  ScopedEnv creds("AWS_SHARED_CREDENTIALS_FILE", home.file("absent").c_str());
  EXPECT_EQ(error(), "Failed to load from AWS_SHARED_CREDENTIALS_FILE " + home.file("absent"));
}

TEST_F(AWSCredentialsTest, SourcesInOrder) {
  home.write(".aws/config",
             "[default]\nregion = us-west-2\naws_access_key_id = CFGDEFAULT\naws_secret_access_key = c\n"
             "[profile dev]\nregion = eu-west-1\naws_access_key_id = CFGDEV\naws_secret_access_key = cs\n"
             "aws_session_token = cfgtoken\n");
  home.write(".aws/credentials", "[dev]\naws_access_key_id = CREDDEV\naws_secret_access_key = ds\n"
                                 "[profile dev]\naws_access_key_id = WRONGSECTION\n");
  {
    // The config file alone (the credentials file has no [default]).
    AWSCredentials c(-1, nullptr);
    AWSKeys k = c.keys();
    EXPECT_EQ(k.accessKeyId, "CFGDEFAULT");
    EXPECT_EQ(k.region, "us-west-2");
    EXPECT_EQ(c.profile(), "default");
  }
  set("AWS_PROFILE", "dev");
  {
    // The credentials file wins, and its section without a token empties the config's.
    AWSCredentials c(-1, nullptr);
    AWSKeys k = c.keys();
    EXPECT_EQ(k.accessKeyId, "CREDDEV");
    EXPECT_EQ(k.secretAccessKey, "ds");
    EXPECT_EQ(k.sessionToken, "");
    EXPECT_EQ(k.region, "eu-west-1");
    EXPECT_EQ(c.credentialsFile(), home.file(".aws/credentials"));
  }
  set("AWS_ACCESS_KEY_ID", "ENVKEY");
  set("AWS_SECRET_ACCESS_KEY", "es");
  set("AWS_SESSION_TOKEN", "envtoken");
  set("AWS_DEFAULT_REGION", "sa-east-1");
  AWSCredentials c(-1, nullptr);
  AWSKeys k = c.keys();
  EXPECT_EQ(k.accessKeyId, "ENVKEY");
  EXPECT_EQ(k.sessionToken, "envtoken");
  EXPECT_EQ(k.region, "sa-east-1");
}

TEST_F(AWSCredentialsTest, RefreshRereadsAChangedCredentialsFile) {
  std::string path = home.write(".aws/credentials", "[default]\naws_access_key_id = OLD\naws_secret_access_key = s\n");
  std::time_t now = std::time(nullptr);
  utimbuf old{now - 1000, now - 1000};
  ::utime(path.c_str(), &old);
  set("AWS_ACCESS_KEY_ID", "ENVKEY");
  set("AWS_SECRET_ACCESS_KEY", "es");
  AWSCredentials c(AWSCredentials::kFiles | AWSCredentials::kEnvironment, nullptr);
  EXPECT_EQ(c.keys().accessKeyId, "ENVKEY");
  EXPECT_TRUE(c.refresh());  // not modified since: the environment's keys stay
  EXPECT_EQ(c.keys().accessKeyId, "ENVKEY");
  home.write(".aws/credentials", "[default]\naws_access_key_id = NEW\naws_secret_access_key = s2\n");
  utimbuf newer{now - 500, now - 500};
  ::utime(path.c_str(), &newer);
  EXPECT_TRUE(c.refresh());
  EXPECT_EQ(c.keys().accessKeyId, "NEW");
  EXPECT_EQ(c.keys().secretAccessKey, "s2");
  ::unlink(path.c_str());
  EXPECT_FALSE(c.refresh());  // gone: the keys in hand stay
  EXPECT_EQ(c.keys().accessKeyId, "NEW");
  home.write(".aws/credentials", "[default]\naws_access_key_id = NEWER\naws_secret_access_key = s3\n");
  EXPECT_TRUE(c.refresh());
  EXPECT_EQ(c.keys().accessKeyId, "NEWER");
  // Its recorded modification time is now: for 300 s the file is not looked at.
  home.write(".aws/credentials", "[default]\naws_access_key_id = LATEST\naws_secret_access_key = s4\n");
  EXPECT_TRUE(c.refresh());
  EXPECT_EQ(c.keys().accessKeyId, "NEWER");
}

TEST_F(AWSCredentialsTest, IniSections) {
  std::string path = home.write("ini", "top = ignored\n[default]\n key = value # comment\n\nempty =\n"
                                       "  [ other ]  \nnot a pair\n[default]\nkey = later\n"
                                       "spaced key = a b\n");
  Values v;
  EXPECT_EQ(readIniSection(path, "default", v, nullptr), 0);
  EXPECT_EQ(v, (Values{{"key", "later"}, {"empty", ""}, {"spaced key", "a b"}}));
  v.clear();
  EXPECT_EQ(readIniSection(path, "other", v, nullptr), -1);  // "not a pair" in the wanted section
  EXPECT_TRUE(v.empty());
  v.clear();
  EXPECT_EQ(readIniSection(home.file("absent"), "default", v, nullptr), -1);
  std::int64_t stamp = std::time(nullptr) - 100;  // read 100 s ago: not looked at
  EXPECT_EQ(readIniSection(home.file("absent"), "default", v, &stamp), 1);
}

TEST_F(AWSCredentialsTest, InstanceMetadata) {
  TempDir dir;
  auto stub = startStub(dir, R"({
    "/latest/meta-data/iam/security-credentials/": [{"body": "reader-role"}],
    "/latest/meta-data/iam/security-credentials/reader-role": [{"body":
      "{\"Code\": \"Success\", \"AccessKeyId\": \"ASIAROLE\", \"SecretAccessKey\": \"rs\", \"Token\": \"rt\", \"Expiration\": \"2099-01-01T00:00:00Z\", \"Count\": 3}"}],
    "/latest/meta-data/placement/availability-zone": [{"body": "eu-central-1b"}]})");
  setEndpoint(stub->url(""));
  AWSCredentials c(-1, nullptr);
  AWSKeys k = c.keys();
  EXPECT_EQ(k.accessKeyId, "ASIAROLE");
  EXPECT_EQ(k.secretAccessKey, "rs");
  EXPECT_EQ(k.sessionToken, "rt");
  EXPECT_EQ(k.region, "eu-central-1");
  EXPECT_EQ(c.credentialsFile(), ".");
  std::size_t requests = stubRequests(dir).size();
  EXPECT_EQ(requests, 3u);
  for (const std::string& line : stubRequests(dir)) EXPECT_NE(line.find(R"("method": "GET")"), std::string::npos);
  EXPECT_TRUE(c.refresh());  // good until 2099: no request
  EXPECT_EQ(stubRequests(dir).size(), requests);

  Values v;
  std::int64_t expiry = std::time(nullptr) + 299;  // expires within 300 s: fetched again
  EXPECT_EQ(fetchInstanceCredentials(v, &expiry), 0);
  EXPECT_EQ(v["AccessKeyId"], "ASIAROLE");
  EXPECT_EQ(v.count("Count"), 0u);
  EXPECT_EQ(expiry, 4070908800);
}

TEST_F(AWSCredentialsTest, InstanceMetadataFailures) {
  TempDir dir;
  auto stub = startStub(dir, R"({
    "/latest/meta-data/iam/security-credentials/": [{"body": "r"}],
    "/latest/meta-data/iam/security-credentials/r": [{"body": "{\"Code\": \"Expired\", \"AccessKeyId\": \"\"}"}],
    "/latest/meta-data/placement/availability-zone": [{"body": "local"}]})");
  setEndpoint(stub->url(""));
  home.write(".aws/config", "[default]\naws_access_key_id = CFG\naws_secret_access_key = c\n");
  // A failed fetch leaves the config file's keys; a zone without digits gives
  // no region, so the default.
  AWSCredentials c(-1, nullptr);
  EXPECT_EQ(c.keys().accessKeyId, "CFG");
  EXPECT_EQ(c.keys().region, "us-east-1");
  EXPECT_EQ(c.credentialsFile(), "");
  // No endpoint at all (refused): the environment's keys and the default region.
  setEndpoint("http://127.0.0.1:" + std::to_string(closed.port()));
  set("AWS_ACCESS_KEY_ID", "E");
  set("AWS_SECRET_ACCESS_KEY", "s");
  AWSCredentials e(-1, nullptr);
  EXPECT_EQ(e.keys().accessKeyId, "E");
  EXPECT_EQ(e.keys().region, "us-east-1");
}

}  // namespace
