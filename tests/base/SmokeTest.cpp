// SmokeTest.cpp: the tool starts and reports its version.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(SmokeTest, VersionPrinted) {
  FILE* p = popen(KESTROVA_BINARY " --version", "r");
  ASSERT_NE(p, nullptr);
  char buf[128] = {0};
  ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(std::string(buf), "kestrova-genomics-201808.07\n");
}
