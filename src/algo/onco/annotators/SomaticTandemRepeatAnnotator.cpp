// SomaticTandemRepeatAnnotator.cpp: RU, RPA and STR of an indel from the
// position's longest REF, the called ALT's event and the reference after the
// position.
#include "algo/onco/annotators/SomaticTandemRepeatAnnotator.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "algo/annotator/RawData.h"
#include "algo/onco/annotators/AnnotationContextZIdeda.h"
#include "algo/onco/annotators/TumorNormalReads.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco_annotation {
namespace {

// The smallest period of `u` that divides its length (its length when none).
std::size_t unitLength(const std::string& u) {
  const std::size_t f = u.size();
  for (std::size_t p = 1; p <= f / 2; ++p) {
    if (f % p != 0) continue;
    bool periodic = true;
    for (std::size_t i = 0; i + p < f && periodic; ++i) periodic = u[i] == u[i + p];
    if (periodic) return p;
  }
  return f;
}

// How many leading characters of text[0, n) equal the unit repeated,
// starting at unit[phase].
std::size_t leadingUnits(const char* text, std::size_t n, const std::string& unit, std::size_t phase) {
  std::size_t k = 0;
  while (k < n && text[k] == unit[(phase + k) % unit.size()]) ++k;
  return k;
}

}  // namespace

const AnnotationDescriptor SomaticTandemRepeatAnnotator::kKeys[] = {
    {AnnotationDescriptor::kInfo, "RPA", ".", "Integer",
     "\"Number of times tandem repeat unit is repeated, for each allele (including reference)\""},
    {AnnotationDescriptor::kInfo, "RU", "1", "String", "\"Tandem repeat unit (bases)\""},
    {AnnotationDescriptor::kInfo, "STR", "0", "Flag", "\"Variant is a short tandem repeat\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

SomaticTandemRepeatAnnotator::~SomaticTandemRepeatAnnotator() = default;

std::unique_ptr<Annotator::RawData> SomaticTandemRepeatAnnotator::newRawData(const std::string& key) {
  return newMedianRawData(key);
}

void SomaticTandemRepeatAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
  const AnnotationContextZIdeda& c = asZIdeda(context);
  if (c.longestRef == nullptr || c.eventRefs == nullptr || c.calledAlt < 0 ||
      static_cast<std::size_t>(c.calledAlt) >= c.eventRefs->size())
    return;
  const Allele& ref = *c.longestRef;
  const Allele& alt = (*c.eventRefs)[static_cast<std::size_t>(c.calledAlt)].second;
  if (alt.length <= 0 || ref.length <= 0 || alt.length == ref.length) return;
  // Both alleles begin with the same anchor base; the unit comes from the
  // longer one's bases after it.
  const Allele& longer = ref.length > alt.length ? ref : alt;
  const std::string extra(longer.bases + 1, static_cast<std::size_t>(longer.length - 1));
  const std::string unit = extra.substr(0, unitLength(extra));
  const std::size_t p = unit.size();
  const std::size_t rx = static_cast<std::size_t>(ref.length - 1), ax = static_cast<std::size_t>(alt.length - 1);
  if (leadingUnits(ref.bases + 1, rx, unit, 0) < rx) return;
  // The reference after the anchor repeats the REF's own extra bases, so both
  // counts run on through it and then take away the REF's units.
  const auto follow = [&](std::size_t phase) -> std::size_t {
    const std::uint64_t from = static_cast<std::uint64_t>(c.position) + 1;
    if (c.refBases == nullptr || from < c.refStart || from >= c.refEnd) return 0;
    const std::size_t at = static_cast<std::size_t>(from - c.refStart);
    const std::size_t n = std::min<std::size_t>(c.refEnd - c.refStart, c.refBases->size());
    if (at >= n) return 0;
    return leadingUnits(c.refBases->data() + at, n - at, unit, phase);
  };
  const long refUnits = static_cast<long>(rx / p);
  const long refCount = static_cast<long>((rx + follow(rx % p)) / p) - refUnits;
  const std::size_t ka = leadingUnits(alt.bases + 1, ax, unit, 0);
  const long altCount = static_cast<long>(ka == ax ? (ax + follow(ax % p)) / p : ka / p) - refUnits;
  if (refCount <= 0 || altCount <= 0) return;
  setInfo(record, "RU", "%s", unit.c_str());
  if (isInfoEnabled("STR")) record.setInfoFlag("STR", true);
  setInfo(record, "RPA", "%ld", refCount);
  setInfo(record, "RPA", "%ld", altCount);
  c.repeatUnitLength = static_cast<std::int32_t>(p);
  c.repeatUnit = unit;
  c.refRepeatCount = static_cast<std::int32_t>(refCount);
  c.altRepeatCount = static_cast<std::int32_t>(altCount);
}

}  // namespace onco_annotation
