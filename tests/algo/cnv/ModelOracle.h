// ModelOracle.h: runs tests/data/algo/cnv/model_oracle.py (scipy and numpy) on
// a batch of requests and returns one line of values per request.
#pragma once
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace cnvtest {

// Written as one line: op, the values of a, a bar, the values of b.
struct OracleRequest {
  std::string op;
  std::vector<double> a;
  std::vector<double> b;
};

// Result i belongs to request i as long as the script prints one line per request; the count is
// not checked here.
inline std::vector<std::vector<double>> askModelOracle(const std::vector<OracleRequest>& requests) {
  TempDir dir("model_oracle");
  const std::string input = dir.file("requests.txt");
  {
    // The inner scope closes the file, flushing it before the script reads it.
    std::ofstream out(input);
    char buf[40];
    for (const OracleRequest& r : requests) {
      out << r.op;
      // Seventeen significant digits bring a double back exactly; the longest such text, 24
      // characters, fits buf.
      for (double v : r.a) out << ' ' << (std::snprintf(buf, sizeof buf, "%.17g", v), buf);
      out << " |";
      for (double v : r.b) out << ' ' << (std::snprintf(buf, sizeof buf, "%.17g", v), buf);
      out << '\n';
    }
  }
  const std::string text = commandOutput(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                                         "/algo/cnv/model_oracle.py " + input);
  std::vector<std::vector<double>> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<double> values;
    // An empty line still yields an empty entry, keeping later ones in place; a word that is no
    // number makes stod throw.
    for (std::string w; words >> w;) values.push_back(std::stod(w));
    out.push_back(std::move(values));
  }
  return out;
}

}  // namespace cnvtest
