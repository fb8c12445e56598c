// SiteRecord.h: the evaluation's view of one VCF data line (its kind, its REF
// and first ALT), the eval/comp pair the stratifiers and evaluators look at,
// and the allele and genotype helpers they share.
#pragma once
#include <cstdint>
#include <vector>

#include "readdata/vcf/VCFCache.h"

namespace vareval {

// Variant classes of a record's alternate alleles, ORed into its type flags.
constexpr std::uint32_t kSnp = 1;
constexpr std::uint32_t kIndel = 2;
constexpr std::uint32_t kMnp = 4;
constexpr std::uint32_t kSymbolic = 8;

// Genotype codes of a sample column.
constexpr int kNoCall = 0;
constexpr int kHomRef = 1;
constexpr int kHomVar = 2;
constexpr int kHet = 3;
constexpr int kOtherGenotype = -1;  // haploid, unparsable, or a line without samples

// Bytes owned elsewhere: the event's line, or the static code byte of a
// symbolic allele (so two alleles of one code compare equal).
struct Slice {
  const char* bases = nullptr;
  std::int32_t length = 0;
  bool operator==(const Slice& other) const;
  bool empty() const { return length == 0; }
};

// Valid while the cache window holds its event. An empty record (null event)
// has flags 0, count 0 and empty slices.
struct SiteRecord {
  const VCFCache::Event* event = nullptr;
  std::int32_t track = -1;    // eval track in an eval half, comp track in a comp half
  std::uint32_t flags = 0;    // kSnp | kIndel | kMnp | kSymbolic; 0 for ALT "."
  std::int32_t altCount = 0;  // alleles other than "."
  Slice ref;
  Slice alt;  // the first ALT

  bool present() const { return event != nullptr; }
};

struct SitePair {
  SiteRecord eval;
  SiteRecord comp;
};

// A dispatched pair as the evaluators see it; each record's genotype codes
// are read once, on first use. One thread only.
class SiteView {
 public:
  explicit SiteView(const SitePair& pair) : pair_(pair) {}
  const SiteRecord& eval() const { return pair_.eval; }
  const SiteRecord& comp() const { return pair_.comp; }
  const std::vector<int>& evalCodes() const;
  const std::vector<int>& compCodes() const;

 private:
  const SitePair& pair_;
  mutable bool haveEval_ = false, haveComp_ = false;
  mutable std::vector<int> evalCodes_, compCodes_;
};

// Classifies the event's alleles; a null event gives an empty record.
SiteRecord makeSiteRecord(const VCFCache::Event* event, std::int32_t track);
// REF as stored, then every comma-separated ALT allele ("." too); a bracketed
// name becomes its one-byte symbolic code.
std::vector<Slice> siteAlleles(const SiteRecord& record);
// Whether the eval record's alleles are found in the comp record: for two
// biallelic records the same alleles, REF and ALT possibly swapped; otherwise
// every allele of `eval` (REF included) among those of `comp`.
bool allelesMatch(const SiteRecord& eval, const SiteRecord& comp);
// 0 no match (both typed, types differ), 2 same REF and first ALT, else 1.
int matchQuality(const SiteRecord& a, const SiteRecord& b);
// FILTER other than empty, "." or "PASS" (case-sensitive, whole text).
bool isFiltered(const SiteRecord& record);
// One code per sample column; a line without sample columns gives one -1.
std::vector<int> genotypeCodes(const SiteRecord& record);
// A single-base change A<->G or C<->T, upper case only; anything else,
// lower-case bases included, is a transversion.
bool isTransition(char ref, char alt);

}  // namespace vareval
