// SpecialFunctionsTable.h: reads the rows of tests/data/base/math/special_functions.tsv
// (expected values from scipy, made by make_special_functions.py there).
#pragma once
#include <string>
#include <vector>

#include "testutil/KindRows.h"

// The tab-separated fields after the kind, of every row of that kind.
inline std::vector<std::vector<std::string>> specialFunctionRows(const std::string& kind) {
  return kindRows(std::string(KESTROVA_TEST_DATA) + "/base/math/special_functions.tsv", kind);
}
