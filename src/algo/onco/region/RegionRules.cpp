// RegionRules.cpp: each tumor-normal caller's region constants and the steps
// that read them.
#include "algo/onco/region/RegionRules.h"

#include <algorithm>

#include "readdata/reads/Read.h"

namespace onco {

// Builds the callers' rule sets and applies the rules that act on regions and fetched reads. The
// first set is the struct's defaults, the second overrides them, and the third starts from the
// second, so a change there reaches it too.
RegionRules RegionRules::forTNhaplotyper2() { return RegionRules{}; }

RegionRules RegionRules::forTNhaplotyper() {
  RegionRules r;
  r.fetchMinMapQual = 0;
  r.fetchMinLength = 0;
  r.dropLowMapQualClips = true;
  r.trimSnvPadding = 50;
  r.minUsableBases = 30;
  r.checkNonNormalReads = true;
  r.leftAlignAlways = true;
  r.informativeTolerance = 1e-6;
  r.mateTolerance = 2e-6;
  r.keepAltNormalMate = true;
  return r;
}

RegionRules RegionRules::forSomalyx(std::int32_t synMode) {
  RegionRules r = forTNhaplotyper();
  r.trimSnvPadding = 20;  // the trimmer's own
  // Modes 1 to 4 turn the check off; 0, the default, and values outside that range keep it.
  r.checkNonNormalReads = synMode < 1 || synMode > 4;
  return r;
}

Interval padRegion(const Interval& region, std::uint32_t padding, std::uint32_t contigLength) {
  // The comparison keeps the unsigned subtraction from wrapping: start 40 with padding 100 gives
  // 0.
  const std::uint32_t start = region.start < padding ? 0 : region.start - padding;
  const std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(region.end) + padding, contigLength);
  return {region.contig, start, static_cast<std::uint32_t>(end)};
}

void dropFetchedReads(std::list<Read*>& reads, const RegionRules& rules) {
  // With both limits at 0, as forTNhaplotyper sets them, the list is not walked.
  if (rules.fetchMinMapQual <= 0 && rules.fetchMinLength <= 0) return;
  reads.remove_if([&rules](const Read* r) { return r->mapq < rules.fetchMinMapQual || r->len < rules.fetchMinLength; });
}

}  // namespace onco
