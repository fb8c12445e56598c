// ContigLengths.h: the lengths of the contigs a run's SV readers check
// positions and names against.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace sv {

// Contig name -> length, of the run's reference (or of the header that
// stands for it in a merge without one).
using ContigLengths = std::map<std::string, std::uint32_t, std::less<>>;

}  // namespace sv
