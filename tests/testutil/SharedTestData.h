// SharedTestData.h: the third-party test files kept beside the repository. A
// bare clone has no such folder: its tests skip, naming the folder, unless the
// environment asks for the files (CI sets KESTROVA_REQUIRE_SHARED_TESTDATA),
// in which case a missing folder fails them.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

// The path of `rel` inside the third-party test data folder.
inline std::string sharedTestData(const std::string& rel = "") {
  std::string base = KESTROVA_SHARED_TESTDATA;
  return rel.empty() ? base : base + "/" + rel;
}

inline bool sharedTestDataRequired() {
  const char* v = std::getenv("KESTROVA_REQUIRE_SHARED_TESTDATA");
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

// For a test that checks third-party files only in part: true when the folder
// is there; otherwise records a failure if the files are required, else false.
inline bool haveSharedTestData() {
  if (std::filesystem::is_directory(sharedTestData())) return true;
  if (sharedTestDataRequired())
    ADD_FAILURE() << "third-party test data folder " << sharedTestData() << " is missing";
  else
    std::printf("third-party test data folder %s is missing; that part is skipped\n",
                sharedTestData().c_str());
  return false;
}

// Put first in a test that reads the third-party files.
#define NEED_SHARED_TESTDATA()                                                       \
  do {                                                                               \
    if (!std::filesystem::is_directory(sharedTestData())) {                          \
      if (sharedTestDataRequired())                                                  \
        FAIL() << "third-party test data folder " << sharedTestData() << " is missing"; \
      GTEST_SKIP() << "third-party test data folder " << sharedTestData()            \
                   << " is missing; skipped";                                        \
    }                                                                                \
  } while (0)
