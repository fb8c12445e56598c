// StreamTestUtil.h: a scratch directory and whole-file helpers for the stream tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

// A fresh directory per test, removed with everything in it afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrova_streams_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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
