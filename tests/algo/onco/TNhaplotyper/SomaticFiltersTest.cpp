// SomaticFiltersTest.cpp: TNhaplotyper's site log-odds, called ALT, strand
// test and the filters of a call and of a region, on tables of rows.
#include "algo/onco/TNhaplotyper/SomaticFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "algo/onco/region/SiteAlleles.h"

namespace onco::tnhaplotyper {
namespace {

// Rows of {REF, ALT} log10 likelihoods.
const double kRefRow[2] = {0.0, -3.0};
const double kAltRow[2] = {-3.0, 0.0};

// Leaving out `deciding` makes the read's own mapq the deciding one; any value from 0 up, 0
// included, replaces it.
SiteRead read(const double* row, bool tumor, int mapq, int deciding = -1) {
  SiteRead r;
  r.row = row;
  r.tumor = tumor;
  r.mapq = mapq;
  r.decidingMapq = deciding < 0 ? mapq : deciding;
  return r;
}

std::set<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

}  // namespace

TEST(SomaticFiltersTest, MarginOfExactlyTwoTenthsIsNotInformative) {
  const double tie[2] = {0.0, -0.2};
  const double clear[2] = {0.0, -0.2000001};
  // The margin must be greater than 0.2: at exactly 0.2 the read supports no allele (-1), and a
  // ten-millionth more makes it REF (0).
  EXPECT_EQ(informativeAllele(tie, 2), -1);
  EXPECT_EQ(informativeAllele(clear, 2), 0);
  int best, second;
  const double close[3] = {-1.0, -1.0 + 5e-7, -0.5};
  onco::mostLikelyAlleles(close, 3, best, second);
  EXPECT_EQ(best, 2);
  EXPECT_EQ(second, 0);  // within 1e-6 the earlier column keeps its place
}

TEST(SomaticFiltersTest, TumorMapqZeroAddsLikelihoodButNoCount) {
  std::vector<SiteRead> reads = {read(kRefRow, true, 60), read(kAltRow, true, 60), read(kAltRow, true, 0)};
  SiteLods lods;
  computeSiteLods(reads, 2, lods);
  // One REF and one ALT read are counted, giving 1/2; counting the mapq 0 read as well would give
  // 2/3.
  EXPECT_DOUBLE_EQ(lods.fraction[0], 0.5);
  // Each read adds log10(0.5 * 10^REF + 0.5 * 10^ALT) - REF.
  const double refTerm = std::log10(0.5 + 0.5e-3);
  const double altTerm = std::log10(0.5e-3 + 0.5) + 3.0;
  // The mapq 0 read still adds its ALT term, so the sum is about -0.3006 + 2 x 2.6994 = 5.098.
  EXPECT_NEAR(lods.tlod[0], refTerm + 2 * altTerm, 1e-4);
}

TEST(SomaticFiltersTest, NormalReadDecidedByItsLaterMatesMapq) {
  // Both reads have mapq 60 themselves, but the second has a deciding mapq of 0 and drops out. If
  // it counted, the normal LOD would double from about 0.30 to 0.60.
  std::vector<SiteRead> reads = {read(kRefRow, false, 60), read(kRefRow, false, 60, 0)};
  SiteLods lods;
  computeSiteLods(reads, 2, lods);
  // One normal REF read counts: log10(1) - (log10(1 + 10^-3) - log10 2).
  EXPECT_NEAR(lods.nlod[0], 0.3010299956639812 - std::log10(1.001), 1e-4);
}

TEST(SomaticFiltersTest, CalledAltIsTheLargestPassingTlod) {
  SiteLods lods;
  lods.tlod = {5.0, 9.0, 9.0, 2.0};
  lods.nlod = {3.0, 3.0, 3.0, 3.0};
  int passing = 0;
  // TLODs 5, 9 and 9 pass the minimum of 4 and 2 does not, hence three passing. The two 9s tie,
  // and the earlier index wins.
  EXPECT_EQ(calledAlt(lods, true, 4.0, 0.5, passing), 1);
  EXPECT_EQ(passing, 3);
  // A NaN normal LOD does not pass the normal test, so ALT 1 drops out and the equal TLOD at index
  // 2 takes its place.
  lods.nlod[1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(calledAlt(lods, true, 4.0, 0.5, passing), 2);
  lods.nlod = {0.0, 0.0, 0.0, 0.0};
  EXPECT_EQ(calledAlt(lods, true, 4.0, 0.5, passing), -1);
  EXPECT_EQ(calledAlt(lods, false, 4.0, 0.5, passing), 1);  // tumor-only: no normal test
}

TEST(SomaticFiltersTest, StrandTestSplitsByStrand) {
  std::vector<SiteRead> reads = {read(kAltRow, true, 60), read(kRefRow, true, 60), read(kAltRow, true, 60)};
  reads[2].reverse = true;
  // The forward strand holds one ALT and one REF read, the reverse strand a single ALT read. With
  // a reverse fraction of 1.0 that read adds log10(1) - (-3) = 3 to the reverse LOD. The last
  // argument counts ALTs from 0, so 0 means column 1 of the rows.
  const StrandTest t = strandTest(reads, 2, 0);
  EXPECT_EQ(t.depthFwd, 2);
  EXPECT_EQ(t.depthRev, 1);
  EXPECT_EQ(t.altFwd, 1);
  EXPECT_EQ(t.refFwd, 1);
  EXPECT_DOUBLE_EQ(t.fractionRev, 1.0);
  EXPECT_NEAR(t.tlodRev, 3.0, 1e-9);  // f = 1 leaves the ALT term alone
}

TEST(SomaticFiltersTest, CallFilters) {
  FilterSettings s;
  // The switch is on for every case, so the other rows also check that a candidate with untouched
  // offsets does not get clustered_read_position.
  s.clusteredReadPosition = true;
  struct Case {
    const char* what;
    void (*set)(SomaticCandidate&, FilterSettings&);
    double tlod;
    std::set<std::string> filters;
  };
  // Neighbouring rows differ in one input to pin a limit. Two normal ALT reads filter at a quality
  // sum of 21 but not at 20, and losing one of three repeat copies filters for the unit CA but not
  // for the single base A. The last row has normal evidence far above those limits, yet with
  // detectPon only the tumor-side filters appear.
  const Case cases[] = {
      {"clean", [](SomaticCandidate&, FilterSettings&) {}, 10.0, {}},
      {"low tlod", [](SomaticCandidate&, FilterSettings&) {}, 6.0, names({"t_lod_fstar"})},
      {"normal alts", [](SomaticCandidate& c, FilterSettings&) { c.normalAltCount = 2; c.normalAltQualSum = 21; },
       10.0, names({"alt_allele_in_normal"})},
      {"normal alts, low quality", [](SomaticCandidate& c, FilterSettings&) { c.normalAltCount = 2; c.normalAltQualSum = 20; },
       10.0, {}},
      {"contraction", [](SomaticCandidate& c, FilterSettings&) { c.repeatUnit = "CA"; c.refRepeatCount = 3; c.altRepeatCount = 2; },
       10.0, names({"str_contraction"})},
      {"homopolymer contraction", [](SomaticCandidate& c, FilterSettings&) { c.repeatUnit = "A"; c.refRepeatCount = 3; c.altRepeatCount = 2; },
       10.0, {}},
      {"near read ends", [](SomaticCandidate& c, FilterSettings&) { c.medianLeft = 10; c.madLeft = 3; },
       10.0, names({"clustered_read_position"})},
      {"detect_pon keeps the tumor filters only",
       [](SomaticCandidate& c, FilterSettings& f) { f.detectPon = true; c.normalAltCount = 5; c.normalAltQualSum = 99; c.tumorFraction = 0.01; f.filterTAltFrac = 0.05; },
       5.0, names({"t_lod_fstar", "low_t_alt_frac"})},
  };
  for (const Case& c : cases) {
    SomaticCandidate cand;
    // Each case edits its own copy, so detectPon and filterTAltFrac set by one row cannot leak
    // into the next or into the panel check below.
    FilterSettings settings = s;
    c.set(cand, settings);
    addCallFilters(settings, c.tlod, false, cand);
    EXPECT_EQ(cand.filters, c.filters) << c.what;
  }
  SomaticCandidate pon;
  addCallFilters(s, 10.0, true, pon);
  EXPECT_EQ(pon.filters, names({"panel_of_normals"}));
}

TEST(SomaticFiltersTest, RegionFilters) {
  struct Case {
    std::vector<std::uint32_t> positions;
    int normalAlts;
    bool detectPon;
    // Distances are compared as text because a region with a single call has none and reports "."
    // instead of a number.
    const char* minEd;
    const char* maxEd;
    std::set<std::string> filters;  // of every call
  };
  // minEd is the smallest gap between calls and maxEd the distance from first to last: 100, 101,
  // 105 give 1 and 5. Two calls pass at distance 2 and are clustered at 3, while three calls get
  // homologous_mapping_event even within 2 bases. In the last row detectPon holds back every
  // region filter, but the distances are still reported.
  const Case cases[] = {
      {{100}, 0, false, ".", ".", {}},
      {{100, 102}, 0, false, "2", "2", {}},
      {{100, 103}, 0, false, "3", "3", names({"clustered_events"})},
      {{100, 101, 102}, 0, false, "1", "2", names({"homologous_mapping_event"})},
      {{100, 102}, 1, false, "2", "2", names({"multi_event_alt_allele_in_normal"})},
      {{100, 101, 105}, 1, true, "1", "5", {}},
  };
  for (const Case& c : cases) {
    std::vector<SomaticCandidate> calls(c.positions.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      calls[i].pos = c.positions[i];
      calls[i].normalAltCount = c.normalAlts;
    }
    const RegionSummary s = summarizeRegion(calls, c.detectPon);
    EXPECT_EQ(s.minEd, c.minEd);
    EXPECT_EQ(s.maxEd, c.maxEd);
    // A region filter goes on every call of the region, not just on the one that caused it.
    for (const SomaticCandidate& k : calls) EXPECT_EQ(k.filters, c.filters) << c.positions.size();
  }
  // A call already filtered for normal evidence gets no multi-event filter.
  std::vector<SomaticCandidate> two(2);
  two[1].pos = 1;
  two[0].filters.insert("alt_allele_in_normal");
  // Normal ALT reads in a region of two calls would bring multi_event_alt_allele_in_normal, as in
  // the fifth row above; only the filter already present prevents it.
  two[0].normalAltCount = 3;
  summarizeRegion(two, false);
  EXPECT_EQ(two[0].filters, names({"alt_allele_in_normal"}));
}

}  // namespace onco::tnhaplotyper
