// Contig.h: a named range of the genome, as listed by the reference and by read headers.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
  std::int32_t enter(std::size_t k);
  // The position of `name`, or -1.
  std::int32_t find(std::string_view name) const;
  // Enters every contig anew, after the list was reordered.
  void rebuild();

 private:
  // The slot of `name`: its own, or the free one where it would go.
  std::size_t slotOf(std::string_view name) const;
  void grow(std::size_t slots);

  const std::vector<Contig>& contigs_;
  std::vector<std::int32_t> slots_;  // positions, -1 where free; a power of two, at most half full
  std::size_t entered_ = 0;
};
