// SamHeaderLine.h: SAM header lines (SAM spec 1.3) written back from their
// attributes: a record type and name/value pairs joined by TABs.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

// "@" type, then TAB name ":" value per pair, in the given order; no line end.
// Names and values are written unchanged, TABs and colons included.
std::string joinHeaderLine(const char* type,
                           const std::vector<std::pair<std::string, std::string>>& pairs);
// The ID pair first when there is one, then the other pairs in byte order of
// their names.
std::string formatHeaderLine(const char* type, const std::map<std::string, std::string>& attributes);
// A "@PG" line.
std::string formatProgramLine(const std::map<std::string, std::string>& attributes);
