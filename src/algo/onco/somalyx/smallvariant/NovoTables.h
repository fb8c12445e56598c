// NovoTables.h: the constant tables of Somalyx's small-variant detector: the
// code of each reference byte and the error-model terms of each base quality.
#pragma once
#include <array>
#include <cstdint>

namespace onco::somalyx {

// 'A' 0, 'C' 1, 'G' 2, 'T' 3, every other byte (lower case included) 4.
const std::array<std::uint8_t, 256>& novoBaseCodes();

// Per base quality q (0 to 256), with e = 10^(-q/10):
//   [0] log10(1 - e)   [1] log10(0.5 (1 - e) + 0.5 e / 3)   [2] log10(e / 3)
//   [3] 1 - e          [4] (1 - e) / 3                      [5] e / 3
//   [6] log10(2 (1 - e) / 3)
// q = 0 gives e = 1, so [0] and [6] are minus infinity.
using NovoQualityEntry = std::array<double, 7>;
const std::array<NovoQualityEntry, 257>& novoQualityTable();

}  // namespace onco::somalyx
