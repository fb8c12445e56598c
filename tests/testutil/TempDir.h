// TempDir.h: a fresh scratch directory for one test, removed with everything in it.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "testutil/FileText.h"

class TempDir {
 public:
  // The directory is made under the system's temporary directory with a unique
  // name that starts with `stem`; throws std::runtime_error when it cannot be.
  explicit TempDir(const std::string& stem = "kestrova_test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + "_XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a temporary directory " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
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
  std::string path_;
};
