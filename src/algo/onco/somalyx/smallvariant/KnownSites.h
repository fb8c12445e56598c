// KnownSites.h: the two look-ups of known sites the detector makes at each
// called position: whether a germline variant is likely there (which normal
// LOD threshold applies), and the dbSNP identifier of a matching record.
#pragma once
#include <cstdint>
#include <vector>

#include "readdata/vcf/VCFCache.h"

class VCFRecord;
struct Allele;

namespace onco::somalyx {

// True when the cache (null: lists nothing) has a record starting at `pos`;
// alleles are not compared. The cache must be advanced over `pos`.
bool hasEventAt(VCFCache* cache, std::uint32_t pos);

// True when dbSNP has a record starting at `pos` (alleles not compared) and
// no COSMIC cache does; without COSMIC caches, the dbSNP test alone. Absent
// caches (null) list nothing. The caches must be advanced over `pos`. Debug
// bit 0x100 prints the three answers to standard error.
bool germlineAtRisk(VCFCache* dbsnp, const std::vector<VCFCache*>& cosmic, std::uint32_t pos, int debug);

// Copies the ID of the first dbSNP record at `pos` whose REF equals `ref` and
// one of whose ALTs equals `alt` (symbolic names compared by their codes) to
// the record, and sets its flag DB; otherwise leaves the record as it is.
// `scratch` is the caller's, reused from site to site.
void addDbsnpId(VCFCache* dbsnp, std::uint32_t pos, VCFRecord& record, const Allele& ref, const Allele& alt,
                std::vector<const VCFCache::Event*>& scratch);

}  // namespace onco::somalyx
