// AlleleLookup.h: finding an allele by its bases among the alleles of a site
// as the site's list grows.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "readdata/vcf/Allele.h"

// Looks alleles up in a list that only grows at its end (`list` must outlive
// the lookup and keep its entries in place). A short list is scanned; past
// kScanned entries their bases are hashed, so that gathering the n alleles of
// a site costs about n lookups rather than n squared compares. Not for use by
// two threads at once.
class AlleleLookup {
 public:
  explicit AlleleLookup(const std::vector<Allele>& list) : list_(list) {}
  AlleleLookup(const AlleleLookup&) = delete;
  AlleleLookup& operator=(const AlleleLookup&) = delete;

  // The first index of an allele equal to `a` (Allele::operator==), or
  // list.size() when there is none.
  std::size_t find(const Allele& a) {
    const std::size_t n = list_.size();
    // Lengths of 0 or less compare by length alone: scanned, never hashed.
    if (n <= kScanned || a.length <= 0) {
      std::size_t k = 0;
      while (k < n && !(list_[k] == a)) ++k;
      return k;
    }
    return findHashed(a);
  }

  static constexpr std::size_t kScanned = 32;

 private:
  std::size_t findHashed(const Allele& a);

  const std::vector<Allele>& list_;
  // Bases -> first index; made only for a long list, since nearly every site
  // has a few alleles and an empty table still costs its making and clearing.
  std::optional<std::unordered_map<std::string_view, std::size_t>> first_;
  std::size_t hashed_ = 0;  // entries of `list_` in `first_`
};
