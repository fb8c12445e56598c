// SamHeaderLine.cpp: writing SAM header lines from attribute maps.
#include "readdata/reads/SamHeaderLine.h"

// Builds one SAM header line as text: formatProgramLine fixes the type to PG, formatHeaderLine
// turns the attribute map into pairs with ID in front, and joinHeaderLine strings them together.
std::string joinHeaderLine(const char* type,
                           const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string line = std::string("@") + type;
  for (const auto& [name, value] : pairs) {
    line += '\t';
    line += name;
    line += ':';
    line += value;
  }
  return line;
}

std::string formatHeaderLine(const char* type, const std::map<std::string, std::string>& attributes) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(attributes.size());
  auto id = attributes.find("ID");
  if (id != attributes.end())
    pairs.emplace_back(*id);
  // The map already iterates in name order. Without an ID, id equals end() and nothing is skipped.
  for (auto it = attributes.begin(); it != attributes.end(); ++it)
    if (it != id)
      pairs.emplace_back(*it);
  return joinHeaderLine(type, pairs);
}

std::string formatProgramLine(const std::map<std::string, std::string>& attributes) {
  return formatHeaderLine("PG", attributes);
}
