// Contig.cpp: the hashed positions of contig names.
#include "readdata/ref/Contig.h"

ContigPositions::ContigPositions(const std::vector<Contig>& contigs) : contigs_(contigs) { rebuild(); }

std::size_t ContigPositions::slotOf(std::string_view name) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = std::hash<std::string_view>{}(name) & mask;
  while (slots_[at] >= 0 && name != contigs_[static_cast<std::size_t>(slots_[at])].name) at = (at + 1) & mask;
  return at;
}

void ContigPositions::grow(std::size_t slots) {
  std::vector<std::int32_t> old = std::move(slots_);
  slots_.assign(slots, -1);
  for (std::int32_t k : old)
    if (k >= 0) slots_[slotOf(contigs_[static_cast<std::size_t>(k)].name)] = k;
}

void ContigPositions::rebuild() {
  std::size_t slots = 16;
  while (slots < 2 * contigs_.size()) slots *= 2;
  slots_.assign(slots, -1);
  entered_ = 0;
  for (std::size_t k = 0; k < contigs_.size(); ++k) {
    std::int32_t& slot = slots_[slotOf(contigs_[k].name)];
    entered_ += slot < 0;
    slot = static_cast<std::int32_t>(k);
  }
}

std::int32_t ContigPositions::enter(std::size_t k) {
  if (2 * (entered_ + 1) > slots_.size()) grow(2 * slots_.size());
  std::int32_t& slot = slots_[slotOf(contigs_[k].name)];
  if (slot < 0) {
    slot = static_cast<std::int32_t>(k);
    ++entered_;
  }
  return slot;
}

std::int32_t ContigPositions::find(std::string_view name) const { return slots_[slotOf(name)]; }
