// KindRows.h: reads oracle tables whose rows start with a kind, one value per
// tab-separated field (the tables under tests/data made by their scripts).
#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The fields after the kind, of every row of that kind in `path`.
inline std::vector<std::vector<std::string>> kindRows(const std::string& path, const std::string& kind) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string f; std::getline(fields, f, '\t');) row.push_back(f);
    if (!row.empty() && row[0] == kind) rows.emplace_back(row.begin() + 1, row.end());
  }
  return rows;
}
