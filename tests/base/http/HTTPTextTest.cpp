// HTTPTextTest.cpp: Base64 with and without line breaks, and splitting and
// joining at a character.
#include "base/http/HTTPText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HTTPTextTest, Base64LinesAndRoundTrip) {
  EXPECT_EQ(base64Encode("", 0, false), "");
  EXPECT_EQ(base64Encode("al:pw", 5, true), "YWw6cHc=");
  const std::string b48(48, 'x'), b49(49, 'x');
  std::string e48 = base64Encode(b48.data(), 48, false);
  EXPECT_EQ(e48.size(), 65u);
  EXPECT_EQ(e48.back(), '\n');
  std::string e49 = base64Encode(b49.data(), 49, false);
  EXPECT_EQ(e49.size(), 64u + 1 + 4 + 1);
  EXPECT_EQ(e49.substr(64, 1), "\n");
  const std::string long300(300, '\xa5');
  std::string oneLine = base64Encode(long300.data(), 300, true);
  EXPECT_EQ(oneLine.find('\n'), std::string::npos);
  for (const std::string& text : {oneLine, base64Encode(long300.data(), 300, false)}) {
    std::vector<unsigned char> out;
    int n = base64Decode(text, out);
    ASSERT_EQ(n, 300);
    EXPECT_EQ(std::string(out.begin(), out.begin() + n), long300);
  }
}

TEST(HTTPTextTest, SplitAndJoin) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitByChar("", ','), V{""});
  EXPECT_EQ(splitByChar("a,", ','), (V{"a", ""}));
  EXPECT_EQ(splitByChar(",,", ','), (V{"", "", ""}));
  EXPECT_EQ(splitByChar("h1,.h2", ','), (V{"h1", ".h2"}));
  EXPECT_EQ(joinStrings({}, ';'), "");
  EXPECT_EQ(joinStrings({"", "", "a", "", "b"}, ';'), "a;;b");
  EXPECT_EQ(trimSpaceTab(" \t a b \t"), "a b");
  EXPECT_EQ(trimSpaceTab("  "), "");
}

}  // namespace
