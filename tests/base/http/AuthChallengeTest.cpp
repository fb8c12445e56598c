// AuthChallengeTest.cpp: parsing of Proxy-Authenticate challenge lists.
#include "base/http/AuthChallenge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Parses challenge lists and compares them as text: summary writes each challenge as a bracketed
// scheme followed by its parameters, so one string checks the number, order and content of the
// challenges. The test runs a table of good and malformed lists, then tries the length limit of a
// value.
std::string summary(const std::vector<AuthChallenge>& list) {
  std::string out;
  for (const AuthChallenge& c : list) {
    out += "[" + c.scheme;
    for (const auto& [k, v] : c.params) out += " " + k + "=" + v;
    out += "]";
  }
  return out;
}

TEST(AuthChallengeTest, ChallengeLists) {
  struct Case {
    const char* text;
    const char* parsed;  // null: a parse error
  };
  // In the Digest row the first realm wins over the repeated one, and the parameters come out
  // sorted by name.
  const Case cases[] = {
      {"Basic realm=\"tinyproxy\"", "[basic realm=tinyproxy]"},
      {"Basic", "[basic]"},
      {"  NTLM, Negotiate,Basic Realm=x", "[ntlm][negotiate][basic realm=x]"},
      {"Digest realm=\"a\\\"b\", nonce=n1, realm=second, Basic realm=r", "[digest nonce=n1 realm=a\"b][basic realm=r]"},
      {"Basic realm=x, Negotiate", "[basic realm=x][negotiate]"},
      {"Basic realm=", nullptr},
      {"Basic realm=\"open", nullptr},
      {"Basic realm=x y=z", nullptr},
      {"Basic;", nullptr},
      {"", nullptr},
      {"   ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<AuthChallenge> list;
    bool ok = parseAuthChallenges(c.text, list);
    EXPECT_EQ(ok, c.parsed != nullptr);
    if (ok && c.parsed != nullptr) {
      EXPECT_EQ(summary(list), c.parsed);
    }
  }
  std::vector<AuthChallenge> list;
  // The limit from both sides: a value of 1024 characters is refused, one of 1023 is accepted.
  EXPECT_FALSE(parseAuthChallenges("Basic realm=" + std::string(1024, 'r'), list));
  EXPECT_TRUE(parseAuthChallenges("Basic realm=" + std::string(1023, 'r'), list));
}

}  // namespace
