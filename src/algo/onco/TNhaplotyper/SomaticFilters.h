// SomaticFilters.h: TNhaplotyper's FILTER rules: how it turns one site's reads
// into tumor and normal log-odds, picks the called ALT, and names the
// filters of a call and of the calls of one region. TNhaplotyper alone uses
// them; the tumor-evidence rules it shares with Somalyx are in
// region/TumorEvidenceFilters.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace onco::tnhaplotyper {

// The best column (mostLikelyAlleles) when it beats the second by more than
// 0.2, else -1.
int informativeAllele(const double* row, std::size_t n);

// One read counted at the site: its read-by-allele row (REF first), whether
// it is the tumor's, its mapping quality and, for a normal read, the mapping
// quality that decides whether it counts (its later, usable mate's).
struct SiteRead {
  const double* row = nullptr;
  bool tumor = false;
  bool reverse = false;
  std::int32_t mapq = 0;
  std::int32_t decidingMapq = 0;
};

struct SiteLods {
  std::vector<double> fraction;  // per ALT, in the tumor
  std::vector<double> tlod;
  std::vector<double> nlod;
  std::vector<double> tumorGLs, normalGLs;  // per allele, REF first: the LODs' terms
};

// Tumor allele fractions from the informative tumor reads with MAPQ > 0, then
// the tumor LOD of each ALT at its fraction and the normal LOD of a
// heterozygous normal against a clean one (normal reads whose deciding MAPQ
// is 0 left out).
void computeSiteLods(const std::vector<SiteRead>& reads, std::size_t columns, SiteLods& lods);

// The ALT with the largest passing TLOD (the earlier on ties), or -1; an ALT
// passes with TLOD >= minTumorLod and, with a normal, NLOD >= minNormalLod
// (NaN never passes). `passing` receives how many pass.
int calledAlt(const SiteLods& lods, bool hasNormal, double minTumorLod, double minNormalLod, int& passing);

// The forward and reverse tumor LODs of ALT `c` and the reads behind them.
struct StrandTest {
  std::int32_t depthFwd = 0, depthRev = 0;
  std::int32_t refFwd = 0, altFwd = 0, refRev = 0, altRev = 0;
  double fractionFwd = 0, fractionRev = 0;
  double tlodFwd = 0, tlodRev = 0;
};
StrandTest strandTest(const std::vector<SiteRead>& reads, std::size_t columns, int c);

// A called site's values that its filters read.
struct SomaticCandidate {
  std::uint32_t pos = 0;
  double tumorFraction = 0;
  std::int32_t normalAltCount = 0;
  double normalFraction = 0;
  std::int32_t normalAltQualSum = 0;
  std::int32_t repeatUnitLength = 0;
  std::string repeatUnit;
  std::int32_t refRepeatCount = 0;
  std::int32_t altRepeatCount = 0;
  double medianLeft = -1, medianRight = -1, madLeft = -1, madRight = -1;
  std::set<std::string> filters;
};

struct FilterSettings {
  double minTumorLod = static_cast<double>(6.3f);
  double filterTAltFrac = 0;
  bool detectPon = false;
  std::int32_t maxNormalAltCnt = 1;
  double maxNormalAltFrac = 0.03;
  std::int32_t maxNormalAltQsum = 20;
  bool strContraction = true;
  bool clusteredReadPosition = false;
  double minPirMedian = 10;
  double minPirMad = 3;
};

// The filters of one call with TLOD `tlod`; `inPon`: a panel of normals
// lists the position.
void addCallFilters(const FilterSettings& s, double tlod, bool inPon, SomaticCandidate& c);

// The values every call of a region shares: MIN_ED and MAX_ED ("." with one
// call), whether the calls are clustered, and the region's own filters added
// to each candidate (none with detect_pon).
struct RegionSummary {
  std::string minEd = ".";
  std::string maxEd = ".";
  bool clustered = false;
};
RegionSummary summarizeRegion(std::vector<SomaticCandidate>& candidates, bool detectPon);

}  // namespace onco::tnhaplotyper
