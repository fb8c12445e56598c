// NovoTables.cpp: the constant tables of Somalyx's small-variant detector,
// built on first use, then read by every engine thread.
#include "algo/onco/somalyx/smallvariant/NovoTables.h"

#include <cmath>

#include "base/math/Log10Math.h"

namespace onco::somalyx {

const std::array<std::uint8_t, 256>& novoBaseCodes() {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(4);
    t['A'] = 0;
    t['C'] = 1;
    t['G'] = 2;
    t['T'] = 3;
    return t;
  }();
  return table;
}

const std::array<NovoQualityEntry, 257>& novoQualityTable() {
  static const std::array<NovoQualityEntry, 257> table = [] {
    std::array<NovoQualityEntry, 257> t{};
    const double log10Two = std::log10(2.0);
    const double log10Three = std::log10(3.0);
    for (int q = 0; q <= 256; ++q) {
      const double e = std::pow(10.0, -q / 10.0);
      NovoQualityEntry& r = t[static_cast<std::size_t>(q)];
      r[0] = std::log10(1 - e);
      r[2] = -q / 10.0 - log10Three;
      // The sum of two halves in log space, so that q = 0 stays finite.
      r[1] = log10Add(r[0] - log10Two, r[2] - log10Two);
      r[3] = 1 - e;
      r[4] = (1 - e) / 3;
      r[5] = e / 3;
      r[6] = std::log10(2 * (1 - e) / 3);
    }
    return t;
  }();
  return table;
}

}  // namespace onco::somalyx
