// KnownSites.cpp: the small-variant detector's germline-risk and dbSNP look-ups.
#include "algo/onco/somalyx/smallvariant/KnownSites.h"

#include <cstdio>
#include <cstring>

#include "readdata/vcf/Allele.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco::somalyx {
namespace {

// A symbolic allele text ("<DEL>") as its one-byte code, as the callers'
// alleles hold it; any other text as it stands.
bool sameAllele(const char* text, std::size_t length, const Allele& allele) {
  // The minimum of three bytes keeps a bare "<>" as ordinary text, since it names nothing to look
  // up.
  if (length >= 3 && text[0] == '<' && text[length - 1] == '>') {
    text = symbolicAlleleCode(text, static_cast<std::int32_t>(length));
    length = 1;
  }
  // Lengths are compared first, so memcmp reads no further than either allele; the match is
  // case-sensitive.
  return static_cast<std::size_t>(allele.length) == length && std::memcmp(text, allele.bases, length) == 0;
}

}  // namespace

bool hasEventAt(VCFCache* cache, std::uint32_t pos) {
  if (cache == nullptr) return false;
  std::vector<const VCFCache::Event*> events;
  cache->getEvents(pos, pos + 1, events);
  for (const VCFCache::Event* e : events)
    if (static_cast<std::uint32_t>(e->pos) == pos) return true;
  return false;
}

bool germlineAtRisk(VCFCache* dbsnp, const std::vector<VCFCache*>& cosmic, std::uint32_t pos, int debug) {
  const bool inDbsnp = hasEventAt(dbsnp, pos);
  bool inCosmic = false;
  // Once one cache has a record here, the remaining ones are not queried.
  for (VCFCache* c : cosmic)
    if (!inCosmic) inCosmic = hasEventAt(c, pos);
  // With COSMIC caches given, a position in both dbSNP and COSMIC is not at risk, while one in
  // dbSNP alone is.
  const bool atRisk = cosmic.empty() ? inDbsnp : inDbsnp && !inCosmic;
  if (debug & 0x100)
    std::fprintf(stderr, "dbsnp %c cosmic %c germlineAtRisk %c\n", inDbsnp ? 't' : 'f', inCosmic ? 't' : 'f',
                 atRisk ? 't' : 'f');
  return atRisk;
}

void addDbsnpId(VCFCache* dbsnp, std::uint32_t pos, VCFRecord& record, const Allele& ref, const Allele& alt,
                std::vector<const VCFCache::Event*>& scratch) {
  if (dbsnp == nullptr) return;
  scratch.clear();
  dbsnp->getEvents(pos, pos + 1, scratch);
  for (const VCFCache::Event* e : scratch) {
    // The negative test must precede the cast: -1 would become 4294967295, look like a later
    // position and end the loop at the break below.
    if (e->pos < 0 || static_cast<std::uint32_t>(e->pos) < pos) continue;
    // Stopping here relies on the events coming in ascending position.
    if (static_cast<std::uint32_t>(e->pos) > pos) break;
    const char* refText = e->line + e->refOffset;
    if (!sameAllele(refText, std::strlen(refText), ref)) continue;
    const char* alts = e->line + e->altOffset;
    // Tries the comma-separated ALTs in turn: "A,<DEL>" is tested as "A" with length 1, then as
    // "<DEL>" with length 5. The text is not modified, so the length has to be carried along.
    while (true) {
      const char* comma = std::strchr(alts, ',');
      const std::size_t length = comma != nullptr ? static_cast<std::size_t>(comma - alts) : std::strlen(alts);
      if (sameAllele(alts, length, alt)) {
        record.id = e->line + e->idOffset;
        record.setInfoFlag("DB", true);
        return;
      }
      if (comma == nullptr) break;
      alts = comma + 1;
    }
  }
}

}  // namespace onco::somalyx
