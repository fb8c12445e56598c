// AlleleLookup.cpp: the scan of a short list and the hash of a long one.
#include "readdata/vcf/AlleleLookup.h"

namespace {

// An allele of no bases equals any other of its length, whatever its pointer.
std::string_view basesOf(const Allele& a) {
  return a.length > 0 ? std::string_view(a.bases, static_cast<std::size_t>(a.length)) : std::string_view();
}

}  // namespace

std::size_t AlleleLookup::findHashed(const Allele& a) {
  const std::size_t n = list_.size();
  if (!first_) first_.emplace();
  for (; hashed_ < n; ++hashed_) {
    const Allele& e = list_[hashed_];
    // An entry without bases is never the answer for an allele with bases.
    if (e.length > 0) first_->emplace(basesOf(e), hashed_);  // keeps the first index
  }
  const auto it = first_->find(basesOf(a));
  return it == first_->end() ? n : it->second;
}
