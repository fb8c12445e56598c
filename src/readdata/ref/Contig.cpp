// Contig.cpp: the hashed positions of contig names.
#include "readdata/ref/Contig.h"

ContigPositions::ContigPositions(const std::vector<Contig>& contigs) : contigs_(contigs) { rebuild(); }

void ContigPositions::rebuild() {
  slots_.reset(contigs_.size());
  for (std::size_t k = 0; k < contigs_.size(); ++k) slots_.enter(static_cast<std::int32_t>(k), nameAt(), true);
}
