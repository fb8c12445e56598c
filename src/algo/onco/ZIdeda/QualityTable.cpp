// QualityTable.cpp: the detector's per-quality error constants.
#include "algo/onco/ZIdeda/QualityTable.h"

#include <cmath>

#include "base/Log10Math.h"

namespace onco {
namespace {

// At q = 10, e is 0.1, so r[3] is 0.9, r[5] is about 0.0333 and r[1] is log10(0.45 + 0.0167),
// about -0.331.
std::array<NovoQualityRow, 257> buildTable() {
  std::array<NovoQualityRow, 257> t{};
  const double log10Of2 = std::log10(2.0), log10Of3 = std::log10(3.0);
  for (int q = 0; q <= 256; ++q) {
    const double e = std::pow(10.0, -q / 10.0);
    const double match = std::log10(1 - e);
    const double miss = -q / 10.0 - log10Of3;
    NovoQualityRow& r = t[static_cast<std::size_t>(q)];
    r[0] = match;
    r[1] = log10Add(match - log10Of2, miss - log10Of2);
    r[2] = miss;
    r[3] = 1 - e;
    r[4] = (1 - e) / 3;
    r[5] = e / 3;
    r[6] = std::log10(2 * (1 - e) / 3);
  }
  return t;
}

}  // namespace

const std::array<NovoQualityRow, 257>& novoQualityTable() {
  // The language runs this initialiser once even when several threads arrive together, so callers
  // need no lock of their own.
  static const std::array<NovoQualityRow, 257> table = buildTable();
  return table;
}

}  // namespace onco
