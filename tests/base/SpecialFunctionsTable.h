// SpecialFunctionsTable.h: reads the rows of tests/data/base/special_functions.tsv
// (expected values from scipy, made by make_special_functions.py there).
#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The tab-separated fields after the kind, of every row of that kind.
inline std::vector<std::vector<std::string>> specialFunctionRows(const std::string& kind) {
  std::ifstream in(std::string(KESTROVA_TEST_DATA) + "/base/special_functions.tsv");
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string f; std::getline(fields, f, '\t');) row.push_back(f);
    if (!row.empty() && row[0] == kind) rows.emplace_back(row.begin() + 1, row.end());
  }
  return rows;
}
