// NovoScan.cpp: filter stages and given sites of the small-variant detector's
// active-locus scan.
#include "algo/onco/somalyx/smallvariant/NovoScan.h"

#include <cstring>

#include "algo/onco/somalyx/smallvariant/LocusStatistics.h"

namespace onco::somalyx {
namespace {

// Narrows a window of loci to candidates in two passes that share the stats and flags arrays, both
// indexed by position minus ws. The first pass tests reference base, tumor depth and allele
// fraction; the second tests the tumor LOD of what is left, and each ends by building its
// candidate list from the flags. Given sites bypass this and are written straight into the
// activity arrays.
bool isAcgt(char c) {
  switch (c) {
    case 'A': case 'C': case 'G': case 'T':
    case 'a': case 'c': case 'g': case 't':
      return true;
    default:
      return false;
  }
}

}  // namespace

void filterLociStage1(std::uint32_t ws, std::uint32_t we, const char* ref, LocusStat* stats, std::int32_t* flags,
                      float minFraction, std::vector<std::uint32_t>& candidates, std::vector<std::int32_t>& prefix) {
  const std::uint32_t n = we - ws;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!isAcgt(ref[i])) {
      flags[i] |= kLocusNotAcgt;
      continue;
    }
    LocusStat& s = stats[i];
    const std::int32_t depth = s.refCount + s.altCount;
    if (depth == 0) {
      flags[i] |= kLocusNoTumorBase;
      continue;
    }
    // Depth is not zero here: 3 alternate and 37 reference bases give 0.075.
    s.altFraction = static_cast<double>(s.altCount) / depth;
    if (s.altFraction < static_cast<double>(minFraction)) flags[i] |= kLocusLowFraction;
  }
  makeCandidateList(ws, we, flags, candidates, prefix);
}

void filterLociStage2(std::uint32_t ws, std::uint32_t we, LocusStat* stats, std::int32_t* flags,
                      float minInitTumorLod, const std::vector<std::uint32_t>& stage1,
                      std::vector<std::uint32_t>& candidates, std::vector<std::int32_t>& prefix) {
  // Stops before the sentinel; comparing k + 1 also keeps an empty list from wrapping below zero.
  for (std::size_t k = 0; k + 1 < stage1.size(); ++k) {
    const std::uint32_t i = stage1[k] - ws;
    if (flags[i] != 0) continue;
    LocusStat& s = stats[i];
    s.tumorLod = s.tumorAltLogLik - s.tumorNullLogLik;
    // The negated test also rejects a NaN LOD, which a plain <= would let through.
    if (!(s.tumorLod > static_cast<double>(minInitTumorLod))) flags[i] = kLocusLowTumorLod;
  }
  makeCandidateList(ws, we, flags, candidates, prefix);
}

bool givenSitePasses(const VCFCache::Event& event) {
  const char* filter = event.line + event.filterOffset;
  return std::strcmp(filter, ".") == 0 || std::strcmp(filter, "PASS") == 0;
}

void forceGivenSites(const std::vector<const VCFCache::Event*>& events, std::uint32_t ws, std::uint32_t we,
                     double* probabilities, std::int32_t* extents) {
  for (const VCFCache::Event* e : events) {
    // Must precede the cast, which would turn -1 into 4294967295.
    if (e->pos < 0) continue;
    const std::uint32_t p = static_cast<std::uint32_t>(e->pos);
    if (p < ws || p >= we || !givenSitePasses(*e)) continue;
    probabilities[p - ws] = 1.0;
    extents[p - ws] = 0;
  }
}

}  // namespace onco::somalyx
