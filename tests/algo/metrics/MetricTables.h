// MetricTables.h: the tables of our metric files and of Picard's, and their
// comparison by column name, so that a test can hold each of our tables
// against the Picard tool it mirrors.
#pragma once
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testutil/FileText.h"

namespace metrictest {

struct MetricTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;

  // -1 when the table has no such column.
  int column(const std::string& name) const {
    for (std::size_t i = 0; i < header.size(); ++i)
      if (header[i] == name) return static_cast<int>(i);
    return -1;
  }
  std::string cell(std::size_t row, const std::string& name) const {
    int c = column(name);
    return c >= 0 && static_cast<std::size_t>(c) < rows[row].size() ? rows[row][static_cast<std::size_t>(c)] : "";
  }
};

// Tab-separated fields; the empty field a trailing tab leaves is dropped.
inline std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    std::size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) break;
    from = tab + 1;
  }
  if (fields.size() > 1 && fields.back().empty()) fields.pop_back();
  return fields;
}

// Our layout: the command line, then per table a header, its rows and an
// empty line. A table whose header is empty is kept (with no columns).
inline std::vector<MetricTable> parseOurTables(const std::string& text) {
  std::vector<MetricTable> tables;
  std::vector<std::string> all = splitLines(text);
  bool inTable = false;
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (!inTable) {
      tables.push_back({});
      if (!all[i].empty()) tables.back().header = splitTabs(all[i]);
      inTable = true;
    } else if (all[i].empty()) {
      inTable = false;
    } else {
      tables.back().rows.push_back(splitTabs(all[i]));
    }
  }
  return tables;
}

// Picard's layout: "## METRICS CLASS" or "## HISTOGRAM" before each table's
// header; tables end at an empty line.
inline std::vector<MetricTable> parsePicardTables(const std::string& text) {
  std::vector<MetricTable> tables;
  bool wantHeader = false, inTable = false;
  for (const std::string& line : splitLines(text)) {
    if (line.rfind("## METRICS CLASS", 0) == 0 || line.rfind("## HISTOGRAM", 0) == 0) {
      wantHeader = true;
    } else if (!line.empty() && line[0] == '#') {
      continue;
    } else if (line.empty()) {
      inTable = false;
    } else if (wantHeader) {
      tables.push_back({splitTabs(line), {}});
      wantHeader = false;
      inTable = true;
    } else if (inTable) {
      tables.back().rows.push_back(splitTabs(line));
    }
  }
  return tables;
}

// How a table of ours is held against Picard's.
struct Comparison {
  std::vector<std::string> keys;  // columns naming a row (none: one row each)
  // Columns left out, with the reason: where we differ from Picard on purpose.
  std::map<std::string, std::string> skip;
  std::map<std::string, std::string> picardName;  // our column -> Picard's, where they differ
  // Picard's key values that stand for ours of another name, per key column.
  std::map<std::string, std::map<std::string, std::string>> picardKey;
  // A Picard row we need not have (rows of nothing, which we leave out).
  std::function<bool(const MetricTable&, std::size_t)> picardRowOptional;
};

inline bool parseNumber(const std::string& text, double& value) {
  if (text == "?" || text == "nan" || text == "-nan") {
    value = NAN;
    return true;
  }
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end && *end == '\0';
}

// Equal texts, or numbers equal to the precision both print: integers
// exactly, reals to six decimals or six significant digits. Picard leaves
// unknown counts empty where we print 0.
inline bool sameValue(const std::string& ours, const std::string& theirs) {
  if (ours == theirs) return true;
  if (theirs.empty()) return ours == "0";
  double a, b;
  if (!parseNumber(ours, a) || !parseNumber(theirs, b)) return false;
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::fabs(a - b) <= 1.5e-6 + 6e-6 * std::fabs(b);
}

// One line per difference; empty when the tables agree.
inline std::vector<std::string> compareTables(const MetricTable& ours, const MetricTable& picard,
                                              const Comparison& how) {
  std::vector<std::string> differences;
  auto picardColumn = [&](const std::string& name) {
    auto renamed = how.picardName.find(name);
    return picard.column(renamed == how.picardName.end() ? name : renamed->second);
  };
  std::vector<std::string> compared;
  for (const std::string& name : ours.header) {
    if (how.skip.count(name)) continue;
    bool isKey = false;
    for (const std::string& k : how.keys) isKey = isKey || k == name;
    if (isKey) continue;  // compared through the row's key
    if (picardColumn(name) < 0)
      differences.push_back("column " + name + " is not in Picard's table");
    else
      compared.push_back(name);
  }
  auto ourKey = [&](std::size_t r) {
    std::string key;
    for (const std::string& k : how.keys) key += ours.cell(r, k) + "|";
    return key;
  };
  auto theirKey = [&](std::size_t r) {
    std::string key;
    for (const std::string& k : how.keys) {
      int c = picardColumn(k);
      std::string v = c >= 0 && static_cast<std::size_t>(c) < picard.rows[r].size() ? picard.rows[r][static_cast<std::size_t>(c)] : "";
      auto map = how.picardKey.find(k);
      if (map != how.picardKey.end() && map->second.count(v)) v = map->second.at(v);
      key += v + "|";
    }
    return key;
  };
  std::map<std::string, std::size_t> theirRows;
  for (std::size_t r = 0; r < picard.rows.size(); ++r) theirRows[theirKey(r)] = r;
  std::map<std::string, bool> matched;
  for (std::size_t r = 0; r < ours.rows.size(); ++r) {
    const std::string key = ourKey(r);
    auto found = theirRows.find(key);
    if (found == theirRows.end()) {
      differences.push_back("row [" + key + "] is not in Picard's table");
      continue;
    }
    matched[key] = true;
    const std::vector<std::string>& theirs = picard.rows[found->second];
    for (const std::string& name : compared) {
      const auto c = static_cast<std::size_t>(picardColumn(name));
      const std::string mine = ours.cell(r, name), other = c < theirs.size() ? theirs[c] : "";
      if (!sameValue(mine, other))
        differences.push_back("row [" + key + "] " + name + ": ours " + mine + ", Picard " + other);
    }
  }
  for (const auto& [key, r] : theirRows)
    if (!matched.count(key) && !(how.picardRowOptional && how.picardRowOptional(picard, r)))
      differences.push_back("Picard's row [" + key + "] is missing");
  return differences;
}

inline std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace metrictest
