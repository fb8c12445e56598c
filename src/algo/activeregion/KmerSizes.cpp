// KmerSizes.cpp: reading the `kmer_sizes` list, replacing or appending to the sizes a caller has.
#include "algo/activeregion/KmerSizes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace activeregion {

// Collects comma-separated sizes into a copy of `current` or an empty list, throwing at the first
// bad piece; order and duplicates are kept.
std::vector<std::int32_t> parseKmerSizeList(const std::string& algo, const char* value,
                                            const std::vector<std::int32_t>& current) {
  const bool append = value[0] == '+';
  const char* list = append ? value + 1 : value;
  auto bad = [&]() { return std::invalid_argument(algo + ": kmer size list " + list); };
  std::vector<std::int32_t> sizes = append ? current : std::vector<std::int32_t>{};
  for (const char* p = list; *p != '\0';) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(p, &end, 0);
    if (end == p || (*end != ',' && *end != '\0') || errno != 0 || v <= 0 || v > INT32_MAX) throw bad();
    sizes.push_back(static_cast<std::int32_t>(v));
    // Stepping over a comma may land on the terminator, so "12," gives just 12, while "12,,20"
    // throws because strtol consumes nothing at the second comma.
    p = *end == ',' ? end + 1 : end;
  }
  if (sizes.empty()) throw bad();
  return sizes;
}

}  // namespace activeregion
