// Contig.h: a named range of the genome, as listed by the reference and by read headers.
#pragma once
#include <cstdint>
#include <map>
#include <string>

// A plain record. `name` is not owned: for contigs made by FAHandle::getContigs it
// lives as long as the FAHandle that loaded the index. A reference contig has
// start 0 and end equal to its length (0-based, half-open).
struct Contig {
  const char* name = nullptr;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// Contig name -> position in a contig list.
using ContigNameIndex = std::map<std::string, std::int32_t>;
