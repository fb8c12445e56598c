// SystemInfoTest.cpp: the system description and the gauges on this machine.
#include "base/system/SystemInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

TEST(SystemInfoTest, DescriptionNamesSystemAndProcessorOnce) {
  const char* first = describeSystem();
  std::string text = first;
  EXPECT_EQ(text.rfind("os version: Linux ", 0), 0u) << text;
  EXPECT_NE(text.find("\ncpu vendor: "), std::string::npos) << text;
  EXPECT_NE(text.find("\n signature: "), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_LT(text.size(), 1024u);
  EXPECT_EQ(describeSystem(), first);
}

TEST(SystemInfoTest, ClocksAndMemoryGauges) {
  double now = wallClockSeconds();
  EXPECT_NEAR(now, static_cast<double>(std::time(nullptr)), 2.0);

  std::vector<char> touched(16 << 20);
  std::memset(touched.data(), 1, touched.size());
  std::uint64_t resident = residentMemoryBytes();
  std::uint64_t peak = peakMemoryBytes();
  EXPECT_GE(resident, touched.size());
  EXPECT_GE(peak, touched.size());  // the kernel updates the two on its own schedule
  primeDeflate();
}
