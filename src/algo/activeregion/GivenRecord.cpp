// GivenRecord.cpp: REF and ALT of a given record, cut at the ALT commas
// without writing into the line.
#include "algo/activeregion/GivenRecord.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace activeregion {

namespace {

// Turns the FILTER, REF and ALT texts of a split VCF line into alleles without copying plain
// bases, so those alleles last only as long as the line. A failed FILTER ends the reading before
// `ref` or `alts` is touched. Otherwise REF and each ALT piece go through the same conversion,
// which swaps a bracketed text for a one-byte code.
Allele textAllele(char* text, std::int32_t length) {
  Allele a;
  if (length > 2 && text[0] == '<' && text[length - 1] == '>') {
    a.bases = symbolicAlleleCode(text, length);
    a.length = 1;
  } else {
    a.bases = text;
    a.length = length;
  }
  return a;
}

}  // namespace

bool givenRecordAlleles(const VCFCache::Event& e, Allele& ref, std::vector<Allele>& alts) {
  const char* filter = e.line + e.filterOffset;
  if (std::strcmp(filter, ".") != 0 && std::strcmp(filter, "PASS") != 0) return false;
  char* refText = e.line + e.refOffset;
  ref = textAllele(refText, static_cast<std::int32_t>(std::strlen(refText)));
  alts.clear();
  char* altText = e.line + e.altOffset;
  if (std::strcmp(altText, ".") == 0) return true;
  // ALT pieces are not NUL-terminated: only the length bounds them. "A,<DEL>" gives a slice of
  // length 1, then a symbolic code, and an empty piece stays as length 0.
  for (char* piece = altText;;) {
    char* comma = std::strchr(piece, ',');
    const std::int32_t len = static_cast<std::int32_t>(comma ? comma - piece : std::strlen(piece));
    alts.push_back(textAllele(piece, len));
    if (comma == nullptr) break;
    piece = comma + 1;
  }
  return true;
}

void warnGivenRecordSkipped(const std::string& algo, const std::string& path, const VCFCache::Event& e,
                            std::size_t alts, const std::string& why) {
  // The split line begins with CHROM, cut at its tab.
  std::fprintf(stderr, "Warning: %s: the given record at %s:%lld of %s is not genotyped: its %zu alternate alleles %s\n",
               algo.c_str(), e.line, static_cast<long long>(e.pos) + 1, path.c_str(), alts, why.c_str());
}

}  // namespace activeregion
