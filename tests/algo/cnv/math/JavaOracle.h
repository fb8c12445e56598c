// JavaOracle.h: runs tests/data/algo/cnv/JavaDrawsOracle.java with Commons
// Math 3 on the class path and returns its output lines; empty when Java or
// the library is missing (scripts/setup installs both), which the caller fails.
#pragma once
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace cnv_test {

inline std::vector<std::string> javaOracleLines(const std::string& args) {
  const char* jar = "/usr/share/java/commons-math3.jar";
  struct stat st;
  if (stat(jar, &st) != 0 || stat("/usr/bin/java", &st) != 0) return {};
  const std::string cmd = std::string("/usr/bin/java -cp ") + jar + " " + KESTROVA_TEST_DATA +
                          "/algo/cnv/JavaDrawsOracle.java " + args + " 2>/dev/null";
  std::vector<std::string> lines;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) {
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    lines.push_back(s);
  }
  pclose(p);
  return lines;
}

}  // namespace cnv_test
