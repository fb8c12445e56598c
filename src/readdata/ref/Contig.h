// Contig.h: a named range of the genome, as listed by the reference and by read headers.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/memory/NameSlots.h"

// A plain record. `name` is not owned: for contigs made by FAHandle::getContigs it
// lives as long as the FAHandle that loaded the index. A reference contig has
// start 0 and end equal to its length (0-based, half-open).
struct Contig {
  const char* name = nullptr;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// Contig name -> position in a contig list. Hashed: a draft assembly has up to
// millions of contigs, and every run builds and searches such indexes. Looked up
// by any string type without a copy.
struct ContigNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};
using ContigNameIndex = std::unordered_map<std::string, std::int32_t, ContigNameHash, std::equal_to<>>;

// Positions of the names of a contig list, which must outlive it, found by
// hashing into one flat table: no allocation per name, for lists of up to
// millions of contigs.
class ContigPositions {
 public:
  // Enters every contig of the list; a repeated name keeps its last position.
  explicit ContigPositions(const std::vector<Contig>& contigs);
  // Enters contigs[k] (appended to the list since) unless its name is in
  // already; the position the name has.
  std::int32_t enter(std::size_t k) { return slots_.enter(static_cast<std::int32_t>(k), nameAt()); }
  // Room for `count` names in all without growing.
  void reserve(std::size_t count) { slots_.reserve(count, nameAt()); }
  // The position of `name`, or -1.
  std::int32_t find(std::string_view name) const { return slots_.find(name, nameAt()); }
  // Enters every contig anew, after the list was reordered.
  void rebuild();

 private:
  // The name at a position of the contig list, for the table of names.
  struct NameAt {
    const std::vector<Contig>* contigs;
    const char* operator()(std::int32_t k) const { return (*contigs)[static_cast<std::size_t>(k)].name; }
  };
  NameAt nameAt() const { return {&contigs_}; }

  const std::vector<Contig>& contigs_;
  NameSlots slots_;
};
