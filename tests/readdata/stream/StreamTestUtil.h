// StreamTestUtil.h: sample data, BGZF opening, reading to the end and a shell
// runner for the stream tests; their scratch directories and whole-file helpers
// come from testutil.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "readdata/stream/BGZFHandle.h"
#include "readdata/stream/IOHandle.h"
#include "testutil/TempDir.h"

// A BGZF stream over the file, or null (a test failure) when it cannot be opened.
inline std::unique_ptr<BGZFHandle> openBgzf(const std::string& path, const char* mode,
                                            int level = -1) {
  std::unique_ptr<IOHandle> inner = openIOHandle(path.c_str(), mode);
  EXPECT_TRUE(inner) << path;
  if (!inner) return nullptr;
  return std::make_unique<BGZFHandle>(std::move(inner), level);
}

// Reads `in` to its end, `chunk` bytes at a time. A failed read ends the text;
// its error number goes to `failure` when given, else the test fails.
inline std::string readAll(IOHandle& in, std::size_t chunk = 7000, int* failure = nullptr) {
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    ssize_t got = in.read(buf.data(), chunk);
    if (got < 0 && failure != nullptr)
      *failure = in.error();
    else
      EXPECT_GE(got, 0) << in.error_text();
    if (got <= 0) return out;
    out.append(buf.data(), static_cast<std::size_t>(got));
  }
}

// Text-like data that compresses, as records in genome files do, with some
// random bytes so that blocks differ.
inline std::string sampleData(std::size_t n, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::string s;
  s.reserve(n);
  static const char kBases[] = "ACGT";
  while (s.size() < n) {
    s += "chr" + std::to_string(gen() % 23) + "\t" + std::to_string(gen() % 100000000) + "\t";
    for (int i = gen() % 60; i > 0; --i) s += kBases[gen() % 4];
    s += '\n';
  }
  s.resize(n);
  return s;
}

// Runs a shell command; its exit status.
inline int shell(const std::string& cmd) { return std::system(cmd.c_str()); }
