// AssemblyResultSet.h: the distinct haplotypes of one region, in the order they
// were added, owned by the set.
#pragma once
#include <iosfwd>
#include <memory>
#include <set>
#include <vector>

#include "algo/assembler/Haplotype.h"

// Lives for one region's work on one thread; destroying it destroys its
// haplotypes, so pointers taken from it must not outlive it.
class AssemblyResultSet {
 public:
  AssemblyResultSet() = default;
  AssemblyResultSet(const AssemblyResultSet&) = delete;
  AssemblyResultSet& operator=(const AssemblyResultSet&) = delete;

  // Adds a deep copy (owning its bases; the contig name stays shared) unless a
  // haplotype with equal bases is present: then false and nothing changes.
  // std::runtime_error for a null haplotype.
  bool add(const Haplotype* haplotype);
  int getHaplotypeCount() const { return static_cast<int>(haplotypes.size()); }
  // Drops the haplotypes added after the first n (a region that failed keeps
  // what it had before).
  void keepFirst(int n);
  // "Ref haplotype coords <span of the first haplotype>" and "Haplotype count <n>"
  // lines; nothing for an empty set.
  void print(std::ostream& out) const;

  std::set<const Haplotype*, HaplotypeLess> uniqueHaplotypes;
  std::vector<std::unique_ptr<Haplotype>> haplotypes;  // insertion order
  Haplotype* refHaplotype = nullptr;                    // the first reference-flagged one added
};
