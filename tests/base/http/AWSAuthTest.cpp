// AWSAuthTest.cpp: Signature Version 4 signatures against botocore's signer
// for the same requests, and the headers the signer sets.
#include "base/http/AWSAuth.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/http/AWSCredentials.h"
#include "base/http/HTTPRequest.h"
#include "base/http/HTTPText.h"
#include "testutil/RemoteServers.h"

namespace {

// Signs requests at a fixed time and compares the whole Authorization header with the one that
// botocore computes for the same request. The oracle helper passes the already signed requests to
// a Python script and reads back one line per request, so signing has to come first. The other
// tests sign the same request twice, sign through an AWSAuth object with keys from the
// environment, and check which redirect targets may be signed for. The redirect checks work on
// parsed URLs alone and send nothing.
constexpr std::time_t kWhen = 1700000000;  // 20231114T221320Z
// SHA-256 of zero bytes, the payload hash expected for a request without a body.
const char kEmptySha[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The service has a default, so Signed{r, keys} is enough for an S3 request; only the execute-api
// case sets another one.
struct Signed {
  HTTPRequest request;
  AWSKeys keys;
  std::string service = "s3";
};

// botocore's Authorization for each signed request, given the headers that
// the request carries under the names it signs.
std::vector<std::string> oracle(const std::vector<Signed>& cases) {
  // Each request must be signed before it gets here: its X-Amz-Date is read with at(), which
  // throws when the header is absent. The array keeps the order of the cases, so answer i belongs
  // to case i.
  nlohmann::json list = nlohmann::json::array();
  for (const Signed& c : cases) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : c.request.headers) {
      std::string lower = lowerCase(name);
      // The test is on the lower-case name, but the header is passed on as spelled, so
      // x-amz-meta-Note stays in while Range, Connection and Authorization are left out.
      if (lower == "host" || lower == "content-type" || lower.rfind("x-amz-", 0) == 0) headers[name] = value;
    }
    // The URL is rebuilt from the request's fields after signing. The port is not added, which
    // suits the cases here because their URLs name none.
    std::string url = "https://" + c.request.host + c.request.path;
    // The query is stored without its question mark, as in x=1, so the mark is added only when
    // there is a query.
    if (!c.request.query.empty()) url += "?" + c.request.query;
    list.push_back({{"method", c.request.method}, {"url", url}, {"headers", headers},
                    {"body", c.request.body}, {"timestamp", c.request.headers.at("X-Amz-Date")},
                    {"access_key", c.keys.accessKeyId}, {"secret", c.keys.secretAccessKey},
                    {"token", c.keys.sessionToken}, {"region", c.keys.region}, {"service", c.service}});
  }
  TempDir dir;
  std::string path = dir.write("cases.json", list.dump());
  std::string out = commandOutput(std::string(KESTROVA_PYTHON) + " " + httpTestData("sigv4_oracle.py") + " " + path);
  std::vector<std::string> lines;
  // Only text ended by a newline counts as an answer. Output that is cut short gives fewer lines,
  // which the size check in the caller notices.
  for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(out.substr(at, end - at));
  return lines;
}

TEST(AWSAuthTest, SignaturesEqualBotocore) {
  // Long-term keys have an empty session token and temporary keys have one; the checks below
  // expect the token header only for the second kind.
  const AWSKeys plain{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", "us-east-1"};
  const AWSKeys temporary{"ASIATEMP", "secret/with+chars", "FwoGZXIvYXdzE//token==", "eu-west-3"};
  std::vector<Signed> cases(5);
  cases[0].keys = plain;
  cases[0].request.setUrl("https://bucket.s3.amazonaws.com/dir/in.bam");
  // Neither header may enter the signature: the check of SignedHeaders below leaves no place for
  // them.
  cases[0].request.headers = {{"Range", "bytes=0-1048575"}, {"Connection", "close"}};
  cases[1].keys = temporary;
  cases[1].request.setUrl("https://bucket.s3.amazonaws.com/in.bam.bai");
  cases[2].keys = plain;
  cases[2].request.setUrl("https://b.s3.amazonaws.com/");
  // Given in lower case on purpose; the signer has to write GET back into the request, which is
  // checked below.
  cases[2].request.method = "get";
  // The slash is already percent-encoded. Encoding it again would turn %2F into %252F and give a
  // signature that differs from botocore's.
  cases[2].request.query = "list-type=2&prefix=a%2Fb";
  cases[3].keys = plain;
  cases[3].request.setUrl("https://b.s3.amazonaws.com/up");
  cases[3].request.method = "PUT";
  cases[3].request.body = "hello";
  // Outer blanks, a run of inner blanks, a tab and a mixed-case name test how headers are
  // normalised for the signature.
  cases[3].request.headers = {{"Content-Type", "  text/plain;   charset=utf-8 "}, {"x-amz-meta-Note", "a\tb"}};
  cases[4].keys = temporary;
  cases[4].service = "execute-api";
  cases[4].request.setUrl("https://api.example/v1/run?x=1");
  for (Signed& c : cases) signRequestV4(c.request, c.service, c.keys, kWhen);
  std::vector<std::string> expected = oracle(cases);
  // Stops the test here on a mismatch, because the loop below indexes expected by case number.
  ASSERT_EQ(expected.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(cases[i].request.headers["Authorization"], expected[i]) << "case " << i;

  const HTTPHeaders& h = cases[0].request.headers;
  EXPECT_EQ(h.at("X-Amz-Date"), "20231114T221320Z");
  EXPECT_EQ(h.at("X-Amz-Content-SHA256"), kEmptySha);
  EXPECT_EQ(h.at("Host"), "bucket.s3.amazonaws.com");
  EXPECT_EQ(h.count("X-Amz-Security-Token"), 0u);
  // The credential scope holds the day, region, service and a fixed ending. The signed names are
  // in lower case and sorted, and the list ends at x-amz-date since these keys have no token.
  EXPECT_NE(h.at("Authorization").find("/20231114/us-east-1/s3/aws4_request, "
                                       "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "),
            std::string::npos);
  EXPECT_EQ(cases[1].request.headers.at("X-Amz-Security-Token"), temporary.sessionToken);
  // With a session token, its header is signed too and sorts after x-amz-date.
  EXPECT_NE(cases[1].request.headers.at("Authorization").find("x-amz-date;x-amz-security-token, "),
            std::string::npos);
  EXPECT_EQ(cases[2].request.method, "GET");
  // Sent as given; signed trimmed.
  EXPECT_EQ(cases[3].request.headers.at("Content-Type"), "  text/plain;   charset=utf-8 ");
  EXPECT_NE(cases[3].request.headers.at("Authorization").find("SignedHeaders=content-type;host;"),
            std::string::npos);
}

TEST(AWSAuthTest, SigningAgainReplacesTheSigningHeaders) {
  const AWSKeys keys{"AKID", "secret", "token", "us-east-1"};
  HTTPRequest r;
  r.setUrl("https://b.s3.amazonaws.com/k");
  signRequestV4(r, "s3", keys, kWhen);
  const std::string first = r.headers.at("Authorization");
  // One second later, so both the date and the signature have to change; the same time would give
  // the same signature again.
  signRequestV4(r, "s3", keys, kWhen + 1);
  EXPECT_EQ(r.headers.at("X-Amz-Date"), "20231114T221321Z");
  EXPECT_NE(r.headers.at("Authorization"), first);
  EXPECT_EQ(r.headers.size(), 5u);  // Host, Authorization and three X-Amz- headers
  // Agreement with botocore shows that the second signature was computed from the new date, not
  // just that it differs from the first.
  EXPECT_EQ(oracle({Signed{r, keys}}).at(0), r.headers.at("Authorization"));
}

TEST(AWSAuthTest, SignerUsesTheCredentialsKeys) {
  // The variables have to be set before the credentials are constructed. The session token is
  // cleared so that one from the outer environment cannot slip in.
  ScopedEnv id("AWS_ACCESS_KEY_ID", "AKIDENV"), secret("AWS_SECRET_ACCESS_KEY", "envsecret"),
      token("AWS_SESSION_TOKEN", nullptr), region("AWS_DEFAULT_REGION", "ap-south-1");
  AWSCredentials credentials(AWSCredentials::kEnvironment, nullptr);
  AWSAuth auth(&credentials, "s3");
  HTTPRequest r;
  r.setUrl("https://b.s3.amazonaws.com/k");
  // No time is passed here, unlike in the tests above. The oracle can still follow, because it
  // takes the timestamp from the request's own X-Amz-Date.
  auth.sign(r);
  const std::string& value = r.headers.at("Authorization");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(value.rfind("AWS4-HMAC-SHA256 Credential=AKIDENV/", 0), 0u) << value;
  EXPECT_NE(value.find("/ap-south-1/s3/aws4_request"), std::string::npos) << value;
  EXPECT_EQ(oracle({Signed{r, credentials.keys()}}).at(0), value);
}

// Which redirects the signer follows with its keys: within the same store
// only, never from https to http.
TEST(AWSAuthTest, SignsAgainOnlyWithinTheStore) {
  ScopedEnv id("AWS_ACCESS_KEY_ID", "AKIDENV"), secret("AWS_SECRET_ACCESS_KEY", "envsecret");
  AWSCredentials credentials(AWSCredentials::kEnvironment, nullptr);
  // Both signers point to the same credentials object, which is declared first and so outlives
  // them. They differ only in the public store setting.
  AWSAuth custom(&credentials, "s3"), pub(&credentials, "s3");
  pub.setPublicStore(true);
  struct Case {
    const char* from;
    const char* to;
    bool custom;  // a store named by its own URL: its host only
    bool pub;     // the public store: its endpoints too
  };
  const Case cases[] = {
      {"http://127.0.0.1:9000/b/k", "http://127.0.0.1:9000/b/k2", true, true},
      {"http://127.0.0.1:9000/b/k", "http://localhost:9000/b/k", false, false},
      {"http://127.0.0.1:9000/b/k", "http://127.0.0.1:9001/b/k", false, false},
      {"https://store.example/b/k", "http://store.example/b/k", false, false},
      {"https://b.s3.amazonaws.com/k", "https://b.s3.us-west-2.amazonaws.com/k", false, true},
      {"https://b.s3.amazonaws.com/k", "https://b.s3-eu-west-1.amazonaws.com/k", false, true},
      {"https://b.s3.amazonaws.com/k", "https://s3.dualstack.us-east-1.amazonaws.com/b/k", false, true},
      {"https://b.s3.amazonaws.com/k", "http://b.s3.us-west-2.amazonaws.com/k", false, false},
      {"https://b.s3.amazonaws.com/k", "https://b.s3.us-west-2.amazonaws.com:8443/k", false, false},
      {"https://b.s3.amazonaws.com/k", "https://evil.example/k", false, false},
      {"https://b.s3.amazonaws.com/k", "https://s3.evil.example/k", false, false},
      {"https://b.s3.amazonaws.com/k", "https://x.execute-api.us-east-1.amazonaws.com/k", false, false},
      {"https://b.s3.amazonaws.com/k", "https://s3.us-east-1.elb.amazonaws.com/k", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    HTTPRequest from, to;
    from.setUrl(c.from);
    to.setUrl(c.to);
    EXPECT_EQ(custom.signsAfterRedirect(from, to), c.custom);
    EXPECT_EQ(pub.signsAfterRedirect(from, to), c.pub);
  }
  // Letter case does not matter, and a region may follow s3 after a dot, after a dash or after
  // dualstack.
  for (const char* host : {"s3.amazonaws.com", "B.S3.AMAZONAWS.COM", "b.s3.us-gov-west-1.amazonaws.com",
                           "b.s3-us-west-2.amazonaws.com", "b.s3.dualstack.ap-south-1.amazonaws.com"})
    EXPECT_TRUE(isPublicStoreEndpoint(host)) << host;
  // Refused are a name that goes on after amazonaws.com, an empty region after the dash, a region
  // without its number and another service.
  for (const char* host : {"amazonaws.com", ".amazonaws.com", "s3.amazonaws.com.evil", "s3-.amazonaws.com",
                           "b.s3.us-west.amazonaws.com", "ec2.us-east-1.amazonaws.com", "s3.example.com", ""})
    EXPECT_FALSE(isPublicStoreEndpoint(host)) << host;
}

}  // namespace
