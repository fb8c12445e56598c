// CountTableRows.h: the data lines of a read-count table, split at tabs.
#pragma once
#include <string>
#include <vector>

#include "testutil/FileText.h"

// Every line but the "#" lines and the "contig" heading.
inline std::vector<std::vector<std::string>> countTableRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : splitLines(text)) {
    if (line.empty() || line[0] == '#' || line.rfind("contig\t", 0) == 0) continue;
    rows.push_back(tabFields(line));
  }
  return rows;
}
