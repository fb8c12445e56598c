// AlleleLookup.h: finding an allele by its bases among the alleles of a site
// as the site's list grows.
#pragma once
#include <cstddef>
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
  std::size_t find(const Allele& a);

  static constexpr std::size_t kScanned = 32;

 private:
  const std::vector<Allele>& list_;
  std::unordered_map<std::string_view, std::size_t> first_;  // bases -> first index
  std::size_t hashed_ = 0;  // entries of `list_` in `first_`
};
