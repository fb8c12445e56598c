// Contig.cpp: the hashed positions of contig names.
#include "readdata/ref/Contig.h"

ContigPositions::ContigPositions(const std::vector<Contig>& contigs) : contigs_(contigs) {
  std::size_t size = 16;
  while (size < 2 * contigs.size()) size *= 2;
  slots_.assign(size, -1);
  for (std::size_t k = 0; k < contigs.size(); ++k) {
    const std::string_view name(contigs[k].name);
    std::size_t at = std::hash<std::string_view>{}(name) & (size - 1);
    while (slots_[at] >= 0 && name != contigs[static_cast<std::size_t>(slots_[at])].name) at = (at + 1) & (size - 1);
    slots_[at] = static_cast<std::int32_t>(k);
  }
}

std::int32_t ContigPositions::find(std::string_view name) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = std::hash<std::string_view>{}(name) & mask; slots_[at] >= 0; at = (at + 1) & mask)
    if (name == contigs_[static_cast<std::size_t>(slots_[at])].name) return slots_[at];
  return -1;
}
