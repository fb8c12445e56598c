// AssemblyResultSet.cpp: de-duplicating insertion of haplotypes.
#include "algo/assembler/AssemblyResultSet.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

// Keeps haplotypes distinct by their bases: a new one is deep-copied, the vector owns the copy,
// and the set and refHaplotype only point to it. keepFirst undoes additions from the back.
bool AssemblyResultSet::add(const Haplotype* haplotype) {
  if (haplotype == nullptr) throw std::runtime_error("input haplotype == NULL");
  if (uniqueHaplotypes.count(haplotype) != 0) return false;
  auto copy = std::make_unique<Haplotype>();
  copy->adoptBases(copyBases(haplotype->bases, haplotype->len), haplotype->len);
  copy->loc = haplotype->loc;
  copy->isRef = haplotype->isRef;
  copy->score = haplotype->score;
  copy->cigar = haplotype->cigar;
  uniqueHaplotypes.insert(copy.get());
  if (copy->isRef && refHaplotype == nullptr) refHaplotype = copy.get();
  haplotypes.push_back(std::move(copy));
  return true;
}

void AssemblyResultSet::print(std::ostream& out) const {
  if (haplotypes.empty()) return;
  out << "Ref haplotype coords " << haplotypes.front()->loc.toString() << '\n' << std::flush;
  out << "Haplotype count " << haplotypes.size() << '\n' << std::flush;
}

void AssemblyResultSet::keepFirst(int n) {
  while (static_cast<int>(haplotypes.size()) > std::max(n, 0)) {
    Haplotype* h = haplotypes.back().get();
    // The set compares the haplotypes it points to, so the entry must go before pop_back destroys
    // the object.
    uniqueHaplotypes.erase(h);
    // No replacement is needed: any later reference-flagged haplotype has already been popped.
    if (refHaplotype == h) refHaplotype = nullptr;
    haplotypes.pop_back();
  }
}
