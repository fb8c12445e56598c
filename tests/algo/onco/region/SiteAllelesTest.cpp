// SiteAllelesTest.cpp: a site's alleles in one REF frame and its read table,
// contamination downsampling and the overlapping mates, with each caller's
// rules.
#include "algo/onco/region/SiteAlleles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/onco/region/RegionRules.h"
#include "algo/onco/region/RegionSteps.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace {

using onco::RegionRules;
using onco::SiteState;
using activeregion::VarEntry;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const char kRef[] = "ACGTACGTAC";  // the reference from position 100

// Clips of reads of 50 bases, tumor (sample 0) or normal (sample 1).
struct Reads {
  std::vector<std::unique_ptr<Read>> owned;
  std::vector<ReadClip> clips;
  std::vector<std::uint32_t> status;
  ReadGroup tumor, normal;
  onco::SiteSamples samples;
  Reads() {
    tumor.sampleIndex = 0;
    normal.sampleIndex = 1;
    samples.tumor = 0;
    samples.normal = 1;
  }
  void add(std::uint32_t start, bool isNormal = false, std::uint32_t bits = 7, int soff = 0) {
    owned.push_back(std::make_unique<Read>());
    Read& r = *owned.back();
    r.name = "r";
    r.len = 50;
    r.readGroup = isNormal ? &normal : &tumor;
    ReadClip c;
    c.read = &r;
    c.soff = soff;
    c.eoff = 50;
    c.sloc = start;
    c.eloc = start + 50 - static_cast<std::uint32_t>(soff);
    clips.push_back(c);
    status.push_back(bits);
  }
};

// An event of haplotype `hap` at 100 replacing `refLength` reference bases.
VarEntry entry(int hap, int refLength, const char* alt, bool anchored) {
  VarEntry e;
  e.haplotype = hap;
  e.ref.bases = kRef;
  e.ref.length = refLength;
  e.alt.bases = alt;
  e.alt.length = static_cast<std::int32_t>(std::strlen(alt));
  e.alt.extra = anchored ? onco::kIndelAnchor : 0;
  return e;
}

// A site with REF and one ALT whose table the case fills directly.
struct OneAltSite {
  SiteState site;
  OneAltSite() {
    site.alleles.resize(1);
    site.alleles[0].bases = "T";
    site.alleles[0].length = 1;
    site.alleleNames = {{"A", 0}, {"T", 1}};
  }
  void rows(const std::vector<std::vector<double>>& table) {
    site.likelihoods.clear();
    for (const auto& r : table) site.likelihoods.insert(site.likelihoods.end(), r.begin(), r.end());
  }
};

}  // namespace

// An SNV of haplotypes 1 and 3 beside a 3-base deletion of haplotype 2: one
// REF of 4 bases; the SNV padded with the next three reference bases.
TEST(SiteAllelesTest, SnvBesideDeletionSharesTheLongestRef) {
  activeregion::VarMap map;
  map[100] = {entry(1, 1, "G", false), entry(2, 4, "A", true), entry(3, 1, "G", false)};
  const Interval region{"c1", 90, 120};
  EXPECT_EQ(onco::alleleBufferSize(region, map), 4u + 4u + 1u);
  Reads r;
  SiteState site;
  site.beginRegion(region, map);
  std::vector<double> haps;  // no reads
  onco::collectSiteAlleles(100, r.clips, 4, map[100], haps, r.samples, 0, r.status, site);
  EXPECT_EQ(site.refLength, 4);
  ASSERT_EQ(site.alleles.size(), 2u);
  EXPECT_EQ(site.alleles[0].str(), "GCGT");
  EXPECT_EQ(site.alleles[0].extra, 3);
  EXPECT_EQ(site.alleles[1].str(), "A");
  EXPECT_EQ(site.alleles[1].extra, 0);
  EXPECT_EQ(site.alleleHaplotypes, (std::vector<std::vector<std::int32_t>>{{0}, {1, 3}, {2}}));
  ASSERT_EQ(site.alleleNames.size(), 3u);
  EXPECT_EQ(site.alleleNames[0], (std::pair<std::string, std::int32_t>{"ACGT", 0}));
  EXPECT_EQ(site.alleleNames[1], (std::pair<std::string, std::int32_t>{"A", 2}));
  EXPECT_EQ(site.alleleNames[2], (std::pair<std::string, std::int32_t>{"GCGT", 1}));
}

// Events of one REF length and no anchors stay where they are.
TEST(SiteAllelesTest, EqualRefsAreNotRewritten) {
  activeregion::VarMap map;
  static const char alt[] = "T";
  map[100] = {entry(0, 1, alt, false)};
  const Interval region{"c1", 90, 120};
  EXPECT_EQ(onco::alleleBufferSize(region, map), 0u);
  Reads r;
  SiteState site;
  site.beginRegion(region, map);
  onco::collectSiteAlleles(100, r.clips, 2, map[100], {}, r.samples, 0, r.status, site);
  ASSERT_EQ(site.alleles.size(), 1u);
  EXPECT_EQ(site.alleles[0].bases, alt);
  EXPECT_EQ(site.alleles[0].extra, 0);
  EXPECT_EQ(site.alleleHaplotypes, (std::vector<std::vector<std::int32_t>>{{1}, {0}}));
}

// The near test reaches two bases past the REF and over the clipped ends;
// only usable reads get a row, the best of their allele's haplotypes.
TEST(SiteAllelesTest, NearReadsAndTheirTable) {
  activeregion::VarMap map;
  map[100] = {entry(1, 1, "G", false)};
  Reads r;
  struct Case {
    std::uint32_t start;
    int soff;
    std::uint32_t bits;  // status before
    bool near;
    bool row;
  };
  const Case cases[] = {
      {102, 0, 7, true, true},     // 102 < 100 + 1 + 2
      {102, 0, 0x4B, true, true},  // per-site bits cleared first
      {102, 0, 3, true, true},     // bit 4 is set here
      {103, 0, 7, false, false},   // starts too far
      {103, 1, 7, true, true},     // but a clipped start counts
      {49, 0, 7, true, true},      // ends at 99; 100 < 99 + 2
      {48, 0, 7, false, false},
      {102, 0, 5, true, false},    // not well explained
  };
  for (const Case& c : cases) r.add(c.start, false, c.bits, c.soff);
  const std::size_t nH = 3;
  std::vector<double> haps;
  for (std::size_t k = 0; k < r.clips.size(); ++k) haps.insert(haps.end(), {-1.0, -2.0 - k, -0.5});
  haps[0] = kNaN;  // clip 0 was not scored
  SiteState site;
  site.beginRegion({"c1", 90, 120}, map);
  onco::collectSiteAlleles(100, r.clips, nH, map[100], haps, r.samples, 0, r.status, site);
  ASSERT_EQ(site.likelihoods.size(), r.clips.size() * 2);
  for (std::size_t k = 0; k < r.clips.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ((r.status[k] & onco::kClipNearSite) != 0, cases[k].near);
    EXPECT_EQ(r.status[k] & ~7u, 0u);
    const double* row = &site.likelihoods[k * 2];
    if (!cases[k].row || k == 0) {
      EXPECT_TRUE(std::isnan(row[0]) && std::isnan(row[1]));
      continue;
    }
    EXPECT_EQ(row[0], -0.5);  // haplotypes 0 and 2 carry REF
    EXPECT_EQ(row[1], -2.0 - static_cast<double>(k));
  }
  // Every haplotype carries an event: REF has none and its column is -infinity.
  map[100].push_back(entry(0, 1, "C", false));
  map[100].push_back(entry(2, 1, "C", false));
  onco::collectSiteAlleles(100, r.clips, nH, map[100], haps, r.samples, 0, r.status, site);
  EXPECT_EQ(site.likelihoods[1 * 3], -kInf);
}

// Debug bit 0x100 lists the site, then each usable read on a line of its own,
// tumor reads first, with its row on the next line at the caller's decimals.
TEST(SiteAllelesTest, TracedRowsFollowTheirReadLine) {
  activeregion::VarMap map;
  map[100] = {entry(1, 1, "G", false)};
  Reads r;
  r.add(102, true);
  r.add(102);
  r.add(103);  // not near the site: not listed
  const std::vector<double> haps = {-1.0, -2.5, -1.0, -3.0, -1.0, -4.0};
  SiteState site;
  site.beginRegion({"c1", 90, 120}, map);
  struct Case {
    int decimals;
    const char* rows;
  };
  const Case cases[] = {
      {2, "R1 r\t103\t50\t\tT\n\t-1.00\t-3.00\nR0 r\t103\t50\t\tN\n\t-1.00\t-2.50\n"},
      {6, "R1 r\t103\t50\t\tT\n\t-1.000000\t-3.000000\nR0 r\t103\t50\t\tN\n\t-1.000000\t-2.500000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decimals);
    testing::internal::CaptureStderr();
    onco::collectSiteAlleles(100, r.clips, 2, map[100], haps, r.samples, 0x100, r.status, site, nullptr, c.decimals);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Events at loc 101\n[A*, G]\n0\n1\norg read likelihoods per allele\n") + c.rows);
  }
}

TEST(SiteAllelesTest, RemovalScore) {
  struct Case {
    std::vector<int> counts;
    int total;
    int score;
  };
  const Case cases[] = {
      {{30, 10}, 40, 10}, {{28, 8}, 36, 8}, {{30, 6}, 36, 6}, {{26, 10}, 36, 10}, {{5, 1, 9}, 15, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(onco::removalScore(c.counts, c.total), c.score);
}

// 30 REF and 10 ALT reads, four to remove: the target is (30, 6), so four ALT
// reads go, the same ones on every run; mode 0 takes the first four.
TEST(SiteAllelesTest, DownsamplingRemovesFromTheAltReads) {
  for (const int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    Reads r;
    OneAltSite s;
    std::vector<std::vector<double>> table;
    for (int i = 0; i < 40; ++i) {
      r.add(100);
      table.push_back(i % 4 == 3 ? std::vector<double>{-3, 0} : std::vector<double>{0, -3});
    }
    r.add(100);
    table.push_back({0, -0.2});  // not informative: a margin of 0.2 is not enough
    r.add(100, true);
    table.push_back({-3, 0});  // the other side
    s.rows(table);
    const std::vector<std::uint32_t> before = r.status;
    std::vector<std::uint32_t> first;
    for (int run = 0; run < 2; ++run) {
      r.status = before;
      onco::contaminationDownsample(r.clips, s.site, r.samples, 7, true, 0.1, mode, 1e-4, false, r.status);
      int refGone = 0, altGone = 0;
      for (int i = 0; i < 40; ++i)
        if (!(r.status[i] & onco::kClipKept)) ++(i % 4 == 3 ? altGone : refGone);
      EXPECT_EQ(refGone, 0);
      EXPECT_EQ(altGone, 4);
      EXPECT_TRUE(r.status[40] & onco::kClipKept);
      EXPECT_FALSE(r.status[41] & onco::kClipKept);
      if (run == 0) first = r.status;
      else EXPECT_EQ(r.status, first);
    }
    if (mode == 0) {
      for (int i : {3, 7, 11, 15}) EXPECT_FALSE(first[i] & onco::kClipKept) << i;
    }
  }
}

TEST(SiteAllelesTest, ContaminationFractions) {
  struct Case {
    double tumor, normal;
    int tumorKept, normalKept;  // of 16 REF and 4 ALT informative reads each
  };
  const Case cases[] = {
      {0, 0, 20, 20},
      {0.04, 0.04, 20, 20},  // 0.8 reads: none removed
      {0.25, 0, 16, 20},  // (16, 4) less 5: the target (16, 0)
      {0, 0.1, 20, 18},   // (16, 4) less 2: the target (16, 2)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tumor);
    Reads r;
    OneAltSite s;
    std::vector<std::vector<double>> table;
    for (int i = 0; i < 40; ++i) {
      r.add(100, i >= 20);
      table.push_back(i % 5 == 4 ? std::vector<double>{-3, 0} : std::vector<double>{0, -3});
    }
    r.add(100, false, 3);  // not usable: never kept
    table.push_back({kNaN, kNaN});
    s.rows(table);
    onco::ContaminationOptions options;
    options.tumorFraction = c.tumor;
    options.normalFraction = c.normal;
    onco::contaminationFilter(r.clips, s.site, r.samples, options, RegionRules::forTNhaplotyper2(), 0, r.status);
    int kept[2] = {0, 0};
    for (int i = 0; i < 40; ++i) kept[i >= 20] += (r.status[i] & onco::kClipKept) != 0;
    EXPECT_EQ(kept[0], c.tumorKept);
    EXPECT_EQ(kept[1], c.normalKept);
    EXPECT_FALSE(r.status[40] & onco::kClipKept);
  }
}

// Two mates covering the site: one counts when they agree, none when they
// disagree; a mate off the site leaves both. TNhaplotyper keeps the normal
// mate that favours an ALT.
TEST(SiteAllelesTest, OverlappingMates) {
  struct Case {
    const char* name;
    std::vector<double> earlier, later;
    std::uint32_t laterStart;
    bool normal;
    bool tnhaplotyperRules;
    bool earlierCounts, laterCounts;
  };
  const Case cases[] = {
      {"same allele, earlier better", {0, -3}, {-0.5, -3}, 90, false, false, true, false},
      {"same allele, later better", {-0.5, -3}, {0, -3}, 90, false, false, false, true},
      {"same allele, tie keeps the later", {0, -3}, {0, -3}, 90, false, false, false, true},
      {"different alleles", {0, -3}, {-3, 0}, 90, false, false, false, false},
      {"later mate off the site", {0, -3}, {0, -3}, 101, false, false, true, true},
      {"normal, different, kept ALT later", {0, -3}, {-3, 0}, 90, true, true, false, true},
      {"normal, different, kept ALT earlier", {-3, 0}, {0, -3}, 90, true, true, true, false},
      {"tumor, different, TNhaplotyper", {0, -3}, {-3, 0}, 90, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reads r;
    OneAltSite s;
    r.add(80, c.normal, 7 | onco::kClipKept);
    r.add(c.laterStart, c.normal, 7 | onco::kClipKept);
    r.add(85, c.normal, 7 | onco::kClipKept);  // unpaired
    r.add(86, c.normal, 7);                    // not kept
    s.rows({c.earlier, c.later, {0, -3}, {0, -3}});
    std::vector<std::int32_t> mates = {1, 0, -1, -1};
    const RegionRules rules = c.tnhaplotyperRules ? RegionRules::forTNhaplotyper() : RegionRules::forTNhaplotyper2();
    onco::removeMateOverlaps(100, r.clips, s.site, r.samples, rules, 0, mates, r.status);
    EXPECT_EQ((r.status[0] & onco::kClipCounts) != 0, c.earlierCounts);
    EXPECT_EQ((r.status[1] & onco::kClipCounts) != 0, c.laterCounts);
    EXPECT_TRUE(r.status[2] & onco::kClipCounts);
    EXPECT_FALSE(r.status[3] & onco::kClipCounts);
    EXPECT_EQ(mates, (std::vector<std::int32_t>{1, 0, 2, -1}));
    // A second site gives the same answer from the restored links.
    onco::removeMateOverlaps(100, r.clips, s.site, r.samples, rules, 0, mates, r.status);
    EXPECT_EQ((r.status[1] & onco::kClipCounts) != 0, c.laterCounts);
  }
}

// Somalyx's mates: alleles within 2e-6 rank in column order, the normal keeps
// the mate that favours an ALT, tumor mates that disagree both go.
TEST(SiteAllelesTest, OverlappingMatesWithSomalyxRules) {
  struct Case {
    const char* name;
    std::vector<double> earlier, later;
    std::uint32_t laterStart;
    bool normal;
    bool earlierCounts, laterCounts;
  };
  const Case cases[] = {
      {"both REF, earlier better", {0, -3}, {-0.5, -3}, 90, false, true, false},
      {"both REF, tie keeps the later", {0, -3}, {0, -3}, 90, false, false, true},
      {"ALT within 2e-6 of REF is still REF", {0, 1.5e-6}, {0, -3}, 90, false, false, true},
      {"ALT 3e-6 above REF differs", {0, 3e-6}, {0, -3}, 90, false, false, false},
      {"tumor mates disagree", {-3, 0}, {0, -3}, 90, false, false, false},
      {"normal keeps the earlier ALT mate", {-3, 0}, {0, -3}, 90, true, true, false},
      {"normal keeps the later ALT mate", {0, -3}, {-3, 0}, 90, true, false, true},
      {"one mate off the site", {0, -3}, {-3, 0}, 101, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reads r;
    OneAltSite s;
    r.add(80, c.normal, 7 | onco::kClipKept);
    r.add(c.laterStart, c.normal, 7 | onco::kClipKept);
    s.rows({c.earlier, c.later});
    std::vector<std::int32_t> mates = {1, 0};
    onco::removeMateOverlaps(100, r.clips, s.site, r.samples, RegionRules::forSomalyx(), 0, mates, r.status);
    EXPECT_EQ((r.status[0] & onco::kClipCounts) != 0, c.earlierCounts);
    EXPECT_EQ((r.status[1] & onco::kClipCounts) != 0, c.laterCounts);
  }
}

TEST(SiteAllelesTest, KeptReadWithoutRefLikelihoodIsAnInternalError) {
  Reads r;
  OneAltSite s;
  r.add(80, false, 7 | onco::kClipKept);
  s.rows({{kNaN, 0}});
  std::vector<std::int32_t> mates = {-1};
  EXPECT_THROW(onco::removeMateOverlaps(100, r.clips, s.site, r.samples, RegionRules::forSomalyx(), 0, mates, r.status),
               std::logic_error);
}

TEST(SiteAllelesTest, MostLikelyAlleles) {
  struct Case {
    std::vector<double> row;
    int best, second;
  };
  const Case cases[] = {
      {{}, -1, -1},
      {{-2}, 0, -1},
      {{-2, -1}, 1, 0},
      {{-1, -1 + 1e-6}, 0, 1},  // within the tolerance: the lower index first
      {{-1, -1 + 2e-6, -5}, 1, 0},
      {{-3, -1, -1}, 1, 2},
      {{-1, -4, -2}, 0, 2},
  };
  for (const Case& c : cases) {
    int best = 7, second = 7;
    onco::mostLikelyAlleles(c.row.data(), c.row.size(), best, second);
    EXPECT_EQ(best, c.best);
    EXPECT_EQ(second, c.second);
  }
}

// With given alleles only the given entries open ALTs; their REF is the
// reference at the site.
TEST(SiteAllelesTest, GivenAllelesOnly) {
  static const char refAtSite[] = "ACGTACGTAC";
  activeregion::VarMap map;
  VarEntry givenG = entry(-1, 1, "G", false), givenC = entry(-1, 1, "C", false);
  static const char vcfRef[] = "A";
  givenG.ref.bases = givenC.ref.bases = vcfRef;
  map[100] = {givenG, givenC, entry(0, 1, "G", false), entry(1, 1, "T", false), entry(3, 1, "G", false)};
  Reads r;
  r.add(80);
  SiteState site;
  site.beginRegion({"c1", 90, 120}, map);
  const std::size_t nH = 4;
  const std::vector<double> haps = {-1, -2, -3, -4};
  const onco::GivenAlleles given{refAtSite};
  onco::collectSiteAlleles(100, r.clips, nH, map[100], haps, r.samples, 0, r.status, site, &given);
  ASSERT_EQ(site.alleles.size(), 2u);
  EXPECT_EQ(site.alleles[0].str(), "G");
  EXPECT_EQ(site.alleles[1].str(), "C");
  EXPECT_EQ(site.refSource.bases, refAtSite);
  // Haplotype 1's T is not given: it carries nothing here.
  EXPECT_EQ(site.alleleHaplotypes, (std::vector<std::vector<std::int32_t>>{{2}, {0, 3}, {}}));
  EXPECT_EQ(site.likelihoods, (std::vector<double>{-3, -1, -kInf}));
  // Without given alleles the same haplotypes open their own ALTs.
  map[100] = {entry(0, 1, "G", false), entry(1, 1, "T", false)};
  onco::collectSiteAlleles(100, r.clips, nH, map[100], haps, r.samples, 0, r.status, site);
  EXPECT_EQ(site.alleleHaplotypes, (std::vector<std::vector<std::int32_t>>{{2, 3}, {0}, {1}}));
}

// Somalyx's downsampling targets: the reads removed per allele.
TEST(SiteAllelesTest, DownsamplingTargetsWithSomalyxRules) {
  struct Case {
    const char* name;
    std::vector<int> counts;  // informative tumor reads per allele, REF first
    double fraction;
    std::vector<int> removed;
  };
  const Case cases[] = {
      {"12 and 8 less 2", {12, 8}, 0.1, {2, 0}},
      {"18 and 2 less 2", {18, 2}, 0.1, {0, 2}},
      {"10, 9 and 1 less 3", {10, 9, 1}, 0.15, {1, 0, 1}},
      {"one read: half is 0", {15, 5}, 0.05, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reads r;
    SiteState site;
    static const char* const altTexts[] = {"T", "G"};
    for (std::size_t a = 1; a < c.counts.size(); ++a) site.alleles.push_back(Allele(altTexts[a - 1], 1));
    if (c.counts.size() == 2) site.alleleNames = {{"A", 0}, {"T", 1}};
    else site.alleleNames = {{"A", 0}, {"G", 2}, {"T", 1}};
    const std::size_t A = c.counts.size();
    std::vector<int> of;
    for (std::size_t a = 0; a < A; ++a)
      for (int i = 0; i < c.counts[a]; ++i) {
        r.add(100);
        of.push_back(static_cast<int>(a));
        for (std::size_t b = 0; b < A; ++b) site.likelihoods.push_back(b == a ? 0 : -3);
      }
    onco::ContaminationOptions options;
    options.tumorFraction = c.fraction;
    onco::contaminationFilter(r.clips, site, r.samples, options, RegionRules::forSomalyx(), 0, r.status);
    std::vector<int> removed(A, 0);
    for (std::size_t k = 0; k < of.size(); ++k)
      if (!(r.status[k] & onco::kClipKept)) ++removed[static_cast<std::size_t>(of[k])];
    EXPECT_EQ(removed, c.removed);
  }
}
