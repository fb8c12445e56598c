// SomaticSite.cpp: the record rules of one TNhaplotyper2 site.
#include "algo/onco/TNhaplotyper2/SomaticSite.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/math/Log10Math.h"

namespace onco::tnhaplotyper2 {
namespace {

// Judges the alleles of one site: it selects the ALTs whose LODs pass, strips the reference
// padding they share, looks up their population frequencies in a resource line and computes a
// germline posterior. The functions keep no state; the allele and frequency vectors belong to the
// caller and are edited in place. An ALT of length 0 counts as dropped, and trimming passes over
// it and over <NON_REF>.
bool isNonRef(const Allele& a) { return a.length == 1 && a.bases[0] == Allele::kNonRefCode; }

// A resource's allele text as the site compares it: a bracketed name of more
// than two characters as its one-byte code.
Allele resourceAllele(const char* text, std::size_t length) {
  Allele a;
  if (length > 2 && text[0] == '<' && text[length - 1] == '>') {
    a.bases = symbolicAlleleCode(text, static_cast<std::int32_t>(length));
    a.length = 1;
  } else {
    a.bases = text;
    a.length = static_cast<std::int32_t>(length);
  }
  return a;
}

}  // namespace

std::vector<std::size_t> passingAlts(const std::vector<double>& tlod, const std::vector<double>& nlod, bool hasNormal,
                                     double minTumorLod, double minNormalLod) {
  std::vector<std::size_t> passing;
  for (std::size_t j = 0; j < tlod.size(); ++j)
    if (tlod[j] >= minTumorLod && (!hasNormal || nlod[j] >= minNormalLod)) passing.push_back(j);
  return passing;
}

std::int32_t trimSharedPadding(std::vector<Allele>& alleles, std::int32_t refLength) {
  // Starting from refLength - 1 keeps at least one REF base. With refLength 4 and paddings of 2
  // and 1, trim is 1: both ALTs lose one base and 3 is returned.
  std::int32_t trim = refLength - 1;
  for (const Allele& a : alleles)
    if (a.length != 0 && !isNonRef(a)) trim = std::min(trim, a.extra);
  for (Allele& a : alleles)
    if (a.length != 0 && !isNonRef(a)) {
      a.length -= trim;
      a.extra = 0;
    }
  return refLength - trim;
}

void resourceFrequencies(const char* refText, const char* altText, const char* af, int afLength, const Allele& ref,
                         const std::vector<Allele>& alts, std::vector<double>& popAf) {
  if (af == nullptr || resourceAllele(refText, std::strlen(refText)) != ref) return;
  const std::string values(af, static_cast<std::size_t>(std::max(afLength, 0)));
  std::size_t v = 0;
  // ALT texts and AF values advance together. For ALTs "A,T" with "0.1,.", A gets 0.1, while "."
  // gives strtod nothing to convert and T keeps its earlier frequency.
  for (const char* alt = altText; *alt != '\0' && v <= values.size();) {
    const char* comma = std::strchr(alt, ',');
    const std::size_t altLength = comma != nullptr ? static_cast<std::size_t>(comma - alt) : std::strlen(alt);
    const std::size_t stop = std::min(values.find(',', v), values.size());
    const std::string value = values.substr(v, stop - v);
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    if (end != value.c_str()) {
      const Allele a = resourceAllele(alt, altLength);
      for (std::size_t j = 0; j < alts.size(); ++j)
        if (alts[j] == a) popAf[j] = number;
    }
    if (comma == nullptr || stop == values.size()) break;
    alt = comma + 1;
    v = stop + 1;
  }
}

double germlineLog10Posterior(double f, double tlod, double nlod, double somaticLog10Prior) {
  const double log10NotSomatic = std::log10(1 - std::pow(10.0, somaticLog10Prior));
  const double log10NotF2 = 2 * std::log10(1 - f);
  // g weighs carrying the allele on one or both chromosomes, s weighs somatic or no variant. For f
  // = 0.001, tlod 10, nlod 5 and prior -6, g is about 2.30 and s about 4.00, giving about -1.71.
  const double g = std::log10(2 * f * (1 - f) + f * f) - nlod + tlod + log10NotSomatic;
  const double s = log10Add(tlod + log10NotF2 + somaticLog10Prior, log10NotF2 + log10NotSomatic);
  return g - log10Add(g, s);
}

}  // namespace onco::tnhaplotyper2
