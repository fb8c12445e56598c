// KmerSizes.h: the `kmer_sizes` option of the assembling callers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace activeregion {

// "12,20" replaces the sizes, "+31" appends to `current`; a bare "+" keeps
// them. Sizes are read as C integers (0x10 is 16). A size of 0 or below, text
// that is not a number, or a list that leaves no size would only fail once a
// region is assembled, so they throw std::invalid_argument
// "<algo>: kmer size list <list>" here.
std::vector<std::int32_t> parseKmerSizeList(const std::string& algo, const char* value,
                                            const std::vector<std::int32_t>& current);

}  // namespace activeregion
