// GivenAlleles.h: the alleles of a `given` VCF inside an active region, as
// candidate alleles of the region and as extra haplotypes and events of its
// assembly.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/activeregion/VarMap.h"
#include "algo/assembler/Haplotype.h"
#include "readdata/vcf/VCFCache.h"

namespace activeregion {

// Adds the usable alleles of `events` whose position lies in [activeStart,
// activeEnd) to `alleles`, at their trimmed positions: records with FILTER
// "." or "PASS", ALTs of bases only (no "*", no symbolic allele), the common
// suffix and prefix cut, entries whose reference ends past `paddedEnd` left
// out. A record without a usable ALT adds an entry without ALT at its
// position. A record whose ALTs would take the region past kMaxGivenAlts is
// left out, and `algo` says so naming it and `path`, the given VCF. The
// alleles point into the events' lines (upper-cased in place), which must
// stay loaded while the alleles are used.
void collectGivenAlleleEntries(const std::vector<const VCFCache::Event*>& events, std::uint32_t activeStart,
                               std::uint32_t activeEnd, std::uint32_t paddedEnd, VarMap& alleles,
                               const std::string& algo, const std::string& path);

// The padded region's haplotypes of the given ALTs and the events of every
// given allele, for the local assembler and the trimming of one region.
struct GivenHaplotypes {
  std::vector<char> buffer;  // the bases of every haplotype
  std::vector<std::unique_ptr<Haplotype>> haplotypes;
  std::vector<const Haplotype*> pointers;
  std::vector<Event> events;
};

// One haplotype per given ALT (the reference with the allele in place) and
// one event per given allele; `ref` is the padded region's reference haplotype.
void buildGivenHaplotypes(const VarMap& alleles, const Haplotype& ref, GivenHaplotypes& out);

}  // namespace activeregion
