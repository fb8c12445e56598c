// SomaticCallTest.cpp: per-position decisions of the detector: supported
// haplotypes, QUAL, the REF and ALT of a record, and its own FILTER names.
#include "algo/onco/somalyx/smallvariant/SomaticCall.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace onco::somalyx {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SelectSupportedHaplotypesTest, HandMadeMatrices) {
  struct Case {
    const char* what;
    std::size_t nH;
    std::vector<double> rows;
    std::int32_t threshold;
    std::vector<std::int32_t> selected;
  } cases[] = {
      // h1 has two reads of its own; h0 and h2 share the third read, which
      // leaves each with cover 1 < 2.
      {"unique reads first", 3, {-1, 0, -5, -1, 0, -5, 0, -9, 0}, 2, {0, 1, 0}},
      // No unique read reaches 2; h0 and h1 tie at cover 2 (the lower index
      // wins); h0 takes both shared reads, so h1 falls to 0.
      {"greedy on cover, lowest index on ties", 2, {0, 0, 0, 0}, 2, {1, 0}},
      // Within 1e-6 counts as support; a NaN row counts for none.
      {"tolerance and unscored reads", 2, {0, -5e-7, 0, -2e-6, kNaN, 0, kNaN, 0}, 1, {1, 0}},
      // After h0 takes its reads, h1 keeps two reads of its own.
      {"remaining cover", 2, {0, -3, 0, -3, -3, 0, -3, 0, 0, 0}, 2, {1, 1}},
      {"threshold above every count", 2, {0, -1, -1, 0}, 3, {0, 0}},
      {"no reads", 2, {}, 1, {0, 0}},
  };
  for (const Case& c : cases) {
    const std::size_t nReads = c.rows.size() / c.nH;
    EXPECT_EQ(selectSupportedHaplotypes(c.rows, nReads, c.nH, c.threshold), c.selected) << c.what;
  }
}

// The text's own formula, where it is finite.
double directQual(double tm, double nm, bool normal) {
  const double a = std::pow(10.0, -tm);
  if (!normal) return -10 * std::log10(a / (1 + a));
  const double b = std::pow(10.0, -nm);
  return -10 * std::log10((a + b) / (b + a + 1));
}

TEST(SomaticQualTest, FiniteMarginsKeepTheDirectValue) {
  for (bool normal : {false, true})
    for (double tm : {-5.0, -0.3, 0.0, 0.7, 3.2, 25.0, 300.0})
      for (double nm : {-2.0, 0.0, 1.5, 40.0}) {
        const double want = directQual(tm, nm, normal);
        EXPECT_NEAR(somaticQual(tm, nm, normal), want, 1e-9 * std::max(1.0, std::fabs(want)))
            << tm << " " << nm << " " << normal;
      }
}

TEST(SomaticQualTest, ExtremeMargins) {
  // Both powers underflow: QUAL is 10 x the tumor margin.
  EXPECT_DOUBLE_EQ(somaticQual(330, 0, false), 3300);
  EXPECT_DOUBLE_EQ(somaticQual(330, 400, true), 3300);
  // Only the tumor's underflows: the normal term rules.
  EXPECT_NEAR(somaticQual(330, 5, true), directQual(330, 5, true), 1e-9);
  // A margin far below zero overflows its power; QUAL stays finite (P ~ 1).
  for (bool normal : {false, true}) {
    const double q = somaticQual(-400, 3, normal);
    EXPECT_TRUE(std::isfinite(q));
    EXPECT_NEAR(q, 0, 1e-12);
  }
  EXPECT_TRUE(std::isfinite(somaticQual(20, -500, true)));
}

TEST(RecordAllelesTest, PaddingUndoneFromTheKeptEvent) {
  // Site REF ACGT (a 3-base deletion's); the SNV A>G was padded with CGT.
  const char* site = "ACGT";
  const Allele siteRef(site, 4);
  const Allele snvRef("A", 1);
  const Allele paddedSnv("GCGT", 4);
  RecordAlleles r = recordAlleles(snvRef, paddedSnv, 3, siteRef);
  EXPECT_EQ(r.ref.str(), "A");
  EXPECT_EQ(r.alt.str(), "G");
  EXPECT_EQ(r.ref.extra, 0);
  // The deletion itself needs no padding: its own REF and ALT.
  const Allele delRef(site, 4), delAlt("A", 1);
  r = recordAlleles(delRef, delAlt, 0, siteRef);
  EXPECT_EQ(r.ref.str(), "ACGT");
  EXPECT_EQ(r.alt.str(), "A");
  // An insertion padded with two bases against a longer deletion.
  const Allele insRef("A", 1), paddedIns("ATTCG", 5);
  r = recordAlleles(insRef, paddedIns, 3, siteRef);
  EXPECT_EQ(r.ref.str(), "A");
  EXPECT_EQ(r.alt.str(), "AT");
}

TEST(CallFiltersTest, EachRuleAlone) {
  struct Case {
    const char* what;
    void (*change)(CallThresholds&, SiteFacts&, CallInfo&);
    std::set<std::string> filters;
  } cases[] = {
      {"clean", [](CallThresholds&, SiteFacts&, CallInfo&) {}, {}},
      {"NLOD under the threshold", [](CallThresholds&, SiteFacts&, CallInfo& i) { i.nlod = 2.1; }, {"germline_risk"}},
      {"no normal: no germline risk", [](CallThresholds&, SiteFacts& s, CallInfo& i) { s.hasNormal = false;
         i.nlod = -5; i.normalAltQualSum = 500; s.normalAltReads = 9; }, {}},
      {"two passing ALTs", [](CallThresholds&, SiteFacts& s, CallInfo&) { s.numPass = 2; }, {"triallelic_site"}},
      {"TLOD under min_tumor_lod", [](CallThresholds&, SiteFacts&, CallInfo& i) { i.tlod = 6.2; }, {"t_lod_fstar"}},
      {"low tumor AF", [](CallThresholds&, SiteFacts&, CallInfo& i) { i.tumorAf = 0.01; }, {"low_t_alt_frac"}},
      {"panel of normals", [](CallThresholds&, SiteFacts& s, CallInfo&) { s.panelOfNormals = true; },
       {"panel_of_normals"}},
      {"ALT in normal by count", [](CallThresholds&, SiteFacts& s, CallInfo& i) { s.normalAltReads = 1;
         i.normalAltQualSum = 21; }, {"alt_allele_in_normal"}},
      {"ALT in normal, quality sum 20", [](CallThresholds&, SiteFacts& s, CallInfo& i) { s.normalAltReads = 1;
         i.normalAltQualSum = 20; }, {}},
      {"ALT in normal by fraction", [](CallThresholds&, SiteFacts&, CallInfo& i) { i.normalAf = 0.03;
         i.normalAltQualSum = 21; }, {"alt_allele_in_normal"}},
      {"STR contraction", [](CallThresholds& t, SiteFacts&, CallInfo& i) { t.filterStrContraction = true;
         i.repeatUnit = "CA"; i.refRepeatCount = 4; i.altRepeatCount = 3; }, {"str_contraction"}},
      {"STR contraction off", [](CallThresholds&, SiteFacts&, CallInfo& i) { i.repeatUnit = "CA";
         i.refRepeatCount = 4; i.altRepeatCount = 3; }, {}},
      {"one-base unit", [](CallThresholds& t, SiteFacts&, CallInfo& i) { t.filterStrContraction = true;
         i.repeatUnit = "A"; i.refRepeatCount = 4; i.altRepeatCount = 3; }, {}},
  };
  for (const Case& c : cases) {
    CallThresholds t;
    SiteFacts s;
    s.hasNormal = true;
    s.normalLodThreshold = 2.2;
    CallInfo i;
    i.tlod = 10;
    i.nlod = 3;
    i.tumorAf = 0.2;
    c.change(t, s, i);
    addCallFilters(t, s, i);
    EXPECT_EQ(i.filters, c.filters) << c.what;
    EXPECT_DOUBLE_EQ(i.tlodMargin, i.tlod - 6.3) << c.what;
    EXPECT_DOUBLE_EQ(i.nlodMargin, i.nlod - s.normalLodThreshold) << c.what;
  }
}

}  // namespace
}  // namespace onco::somalyx
