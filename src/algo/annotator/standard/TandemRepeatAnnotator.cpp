// TandemRepeatAnnotator.cpp: repeat unit of an indel and its copies in the
// reference and in each ALT.
#include "algo/annotator/standard/TandemRepeatAnnotator.h"

#include <cstdint>
#include <string>
#include <vector>

#include "algo/annotator/standard/AnnotationHelpers.h"

namespace standard_annotation {

namespace {

// The bases after the padding base of an allele.
struct Tail {
  const char* bases;
  int length;
};

Tail tailOf(const Allele& a) { return {a.bases + 1, a.length - 1}; }

// The smallest period U of the g bases that divides g (U = g when none does).
int unitLength(const Tail& t) {
  const int g = t.length;
  for (int u = 1; u <= g / 2; ++u) {
    if (g % u != 0) continue;
    bool periodic = true;
    for (int k = 0; k + u < g && periodic; ++k) periodic = sameBase(t.bases[k], t.bases[k + u]);
    if (periodic) return u;
  }
  return g;
}

// How many leading bases of `t` follow the unit cyclically.
int unitPrefix(const Tail& t, const std::string& unit) {
  const int U = static_cast<int>(unit.size());
  int m = 0;
  while (m < t.length && sameBase(t.bases[m], unit[m % U])) ++m;
  return m;
}

}  // namespace

const AnnotationDescriptor TandemRepeatAnnotator::kKeys[] = {
    {AnnotationDescriptor::kInfo, "RPA", ".", "Integer",
     "\"Number of times tandem repeat unit is repeated, for each allele (including reference)\""},
    {AnnotationDescriptor::kInfo, "RU", "1", "String", "\"Tandem repeat unit (bases)\""},
    {AnnotationDescriptor::kInfo, "STR", "0", "Flag", "\"Variant is a short tandem repeat\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

void TandemRepeatAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
  if (c.ref->length < 1 || c.refBases == nullptr) return;
  const Tail ref = tailOf(*c.ref);
  const int h = ref.length;
  // The reference after the padding base, up to the end of the window.
  const std::int64_t from = static_cast<std::int64_t>(c.position) + 1 - c.refStart;
  const std::int64_t windowLen = static_cast<std::int64_t>(c.refBases->size());
  if (from < 0 || from > windowLen) return;
  const char* flank = c.refBases->data() + from;
  const std::int64_t flankLen = windowLen - from;
  std::string unit;
  std::int32_t refCount = 0;
  std::vector<std::int32_t> altCounts;
  for (const Allele& alt : *c.alts) {
    if (alt.length == 0 || isSymbolic(alt)) continue;
    if (alt.length == c.ref->length) return;
    const Tail a = tailOf(alt);
    const int j = a.length;
    const Tail& longer = a.length > h ? a : ref;
    const int U = unitLength(longer);
    const std::string thisUnit(longer.bases, static_cast<std::size_t>(U));
    const int mR = unitPrefix(ref, thisUnit);
    const int mA = unitPrefix(a, thisUnit);
    if (mR < h) return;
    const int q0 = mR / U;
    // Bases of the reference after the padding base that continue the unit
    // from phase p; a repeat reaching the window's end has no known length.
    bool cut = false;
    auto extension = [&](int p) {
      std::int64_t k = 0;
      while (k < flankLen && sameBase(flank[k], thisUnit[static_cast<std::size_t>((p + k) % U)])) ++k;
      if (k == flankLen) cut = true;
      return k;
    };
    const std::int64_t uR = extension(h % U);
    const std::int64_t rc = (h + uR) / U - q0;
    std::int64_t ac;
    if (mA == j)
      ac = (j + extension(j % U)) / U - q0;
    else
      ac = mA / U - q0;
    // A count of 0 is no repeat; a negative one (an ALT that breaks the
    // repeat rather than shortening it) is none either.
    if (cut || rc <= 0 || ac <= 0) return;
    altCounts.push_back(static_cast<std::int32_t>(ac));
    unit = thisUnit;
    refCount = static_cast<std::int32_t>(rc);
  }
  if (altCounts.empty()) return;
  setInfo(record, "RU", "%s", unit.c_str());
  if (isInfoEnabled("STR")) record.setInfoFlag("STR", true);
  setInfo(record, "RPA", "%d", refCount);
  for (std::int32_t n : altCounts) setInfo(record, "RPA", "%d", n);
}

}  // namespace standard_annotation
