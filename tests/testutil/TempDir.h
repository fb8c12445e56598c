// TempDir.h: a fresh scratch directory for one test, removed with everything in it.
#pragma once
#include <stdlib.h>

#include <gtest/gtest-death-test.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "testutil/FileText.h"

class TempDir {
 public:
  // The directory is made under the system's temporary directory with a unique
  // name that starts with `stem`; throws std::runtime_error when it cannot be.
  // A death test's child runs the test body again in a process that ends
  // without destructors: its directories go inside the parent's newest one,
  // which the parent removes with everything in it.
  explicit TempDir(const std::string& stem = "kestrova_test") {
    const char* parent = std::getenv(kParentVariable);
    const std::filesystem::path root = testing::internal::InDeathTestChild() && parent != nullptr
                                           ? std::filesystem::path(parent)
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (root / (stem + "_XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a temporary directory " + pattern);
    path_ = pattern;
    if (!testing::internal::InDeathTestChild()) setenv(kParentVariable, path_.c_str(), 1);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    const char* parent = std::getenv(kParentVariable);
    if (parent != nullptr && path_ == parent) unsetenv(kParentVariable);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` in the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes `content` to file(name); returns that path.
  std::string write(const std::string& name, const std::string& content) const {
    std::string p = file(name);
    writeFile(p, content);
    return p;
  }

 private:
  static constexpr const char* kParentVariable = "KESTROVA_TEST_TEMPDIR_OF_PARENT";
  std::string path_;
};
