// NumpyReference.h: the table that tests/data/algo/cnv/make_numpy_reference.py
// wrote with numpy, and the inputs it was computed on, rebuilt here from the
// same generator.
#pragma once
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testutil/Lcg.h"

namespace cnvtest {

// Lines of the table by their first word; each line is its remaining words.
inline std::multimap<std::string, std::vector<std::string>> numpyReference() {
  std::multimap<std::string, std::vector<std::string>> out;
  std::ifstream in(std::string(KESTROVA_TEST_DATA) + "/algo/cnv/numpy_reference.txt");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    out.emplace(key, std::move(fields));
  }
  return out;
}

inline double num(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

inline std::vector<double> orderArray(std::uint64_t seed, int n, int distinct) {
  Lcg g(seed);
  std::vector<double> a(n);
  for (double& v : a) v = (static_cast<int>(g.next(distinct)) - distinct / 2) * 0.25;
  return a;
}

// rows x cols values, row by row, of the given divisor.
inline std::vector<double> lcgMatrix(std::uint64_t seed, int rows, int cols, double divisor) {
  Lcg g(seed);
  std::vector<double> a(static_cast<std::size_t>(rows) * cols);
  for (double& v : a) v = (static_cast<int>(g.next(2001)) - 1000) / divisor;
  return a;
}

// Targets x samples, row by row: see simulated_counts in the script.
inline std::vector<double> simulatedCounts(std::uint64_t seed, int targets, int samples) {
  Lcg g(seed);
  std::vector<long> base(targets), bias(targets), depth(samples), slope(samples);
  for (long& v : base) v = 50 + g.next(500);
  for (long& v : bias) v = static_cast<long>(g.next(201)) - 100;
  for (long& v : depth) v = 50 + g.next(100);
  for (long& v : slope) v = static_cast<long>(g.next(61)) - 30;
  std::vector<double> counts(static_cast<std::size_t>(targets) * samples);
  for (int t = 0; t < targets; ++t)
    for (int s = 0; s < samples; ++s) {
      // Python's // floors; the product is never negative here.
      long c = base[t] * depth[s] * (4000 + bias[t] * slope[s]) / 400000 +
               static_cast<long>(g.next(11)) - 5;
      counts[static_cast<std::size_t>(t) * samples + s] = static_cast<double>(c < 1 ? 1 : c);
    }
  return counts;
}

inline std::vector<double> tumorCounts(std::uint64_t seed, int targets) {
  Lcg g(seed);
  std::vector<double> c(targets);
  for (int t = 0; t < targets; ++t) {
    long v = 100 + g.next(400);
    if (t >= 500 && t < 800) v = v * 3 / 2;
    if (t >= 1200 && t < 1400) v = v / 2;
    c[t] = static_cast<double>(v);
  }
  c[7] = c[1500] = c[1999] = 0;
  return c;
}

}  // namespace cnvtest
