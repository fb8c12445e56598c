// CountTableRows.h: the data lines of a read-count table, split at tabs.
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "testutil/FileText.h"

// Every line but the "#" lines and the "contig" heading.
inline std::vector<std::vector<std::string>> countTableRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : splitLines(text)) {
    if (line.empty() || line[0] == '#' || line.rfind("contig\t", 0) == 0) continue;
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}
