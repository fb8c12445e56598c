// StrandBiasTest.cpp: Fisher's exact test and the symmetric odds ratio
// against scipy and by hand, and the strand-bias annotator's three sources
// (pileup, scored reads, the raw values of joint calling) and header keys.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "AnnotationSite.h"
#include "algo/annotator/RawData.h"
#include "algo/annotator/StrandBiasStats.h"
#include "algo/annotator/standard/StrandBiasAnnotator.h"
#include "readdata/vcf/VCFHeader.h"

using namespace annottest;
using standard_annotation::StrandBiasAnnotator;

namespace {

double fs(double p) { return std::max(0.0, -10 * std::log10(p)); }

// The symmetric odds ratio by its formula, in long double.
double sorByHand(long double rf, long double rr, long double af, long double ar) {
  rf += 1, rr += 1, af += 1, ar += 1;
  long double R = rf * ar / (rr * af);
  return static_cast<double>(
      std::log((R + 1 / R) * (std::min(rf, rr) / std::max(rf, rr)) / (std::min(af, ar) / std::max(af, ar))));
}

// A 10-base read over [0, 10) with `base` at offset 5.
ReadSpec at5(char base, bool reverse, int sample = 0, std::uint8_t mapq = 60, std::uint8_t qual = 30) {
  ReadSpec r;
  r.sample = sample;
  r.seq = std::string(5, 'A') + base + std::string(4, 'A');
  r.quals.assign(10, 30);
  r.quals[5] = qual;
  r.mapq = mapq;
  r.flag = reverse ? 0x10 : 0;
  return r;
}

}  // namespace

TEST(StrandBiasTest, FisherExactTestMatchesScipyAndScalesDeepTables) {
  std::vector<std::array<std::int32_t, 4>> tables = {
      {10, 10, 10, 10}, {3, 14, 9, 2}, {0, 0, 0, 0}, {0, 5, 0, 0}, {20, 0, 0, 20},
      {1, 0, 0, 1},     {7, 2, 1, 9},  {50, 49, 3, 30}, {500, 500, 0, 0}, {600, 100, 150, 400}};
  std::mt19937 rng(42);
  for (int i = 0; i < 40; ++i) {
    std::uniform_int_distribution<int> cell(0, i < 30 ? 40 : 300);
    tables.push_back({cell(rng), cell(rng), cell(rng), cell(rng)});
  }
  // Tables above 400 reads are scaled to about 200 first (cells truncated):
  // the oracle gets the scaled table.
  std::vector<std::string> questions;
  for (const auto& t : tables) {
    std::int64_t total = std::int64_t{t[0]} + t[1] + t[2] + t[3];
    std::array<std::int64_t, 4> s{t[0], t[1], t[2], t[3]};
    if (total > 400)
      for (auto& v : s) v = v * 200 / total;
    questions.push_back("fisher " + std::to_string(s[0]) + " " + std::to_string(s[1]) + " " +
                        std::to_string(s[2]) + " " + std::to_string(s[3]));
  }
  std::vector<double> want = askOracle(questions);
  const std::int32_t cap = 200;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    SCOPED_TRACE(questions[i]);
    std::array<std::int32_t, 4> t = tables[i];
    double p = fisherExactTest(&cap, t.data(), false);
    EXPECT_NEAR(fs(p), fs(want[i]), 1e-6 * std::max(1.0, fs(want[i])));
  }
  std::int32_t even[4] = {10, 10, 10, 10};
  EXPECT_EQ(fisherExactTest(&cap, even, false), 1.0);
  EXPECT_EQ(fixed(fs(1.0), 3), "0.000");
  // Depth alone stops raising FS: ten times the reads, the same table.
  std::int32_t shallow[4] = {50, 50, 10, 90}, deep[4] = {500, 500, 100, 900};
  EXPECT_DOUBLE_EQ(fisherExactTest(&cap, shallow, false), fisherExactTest(&cap, deep, false));
}

TEST(StrandBiasTest, SymmetricOddsRatioWithoutOverflow) {
  std::int32_t empty[4] = {0, 0, 0, 0};
  EXPECT_NEAR(symmetricOddsRatio(empty), std::log(2.0), 1e-12);
  EXPECT_EQ(empty[0], 1);  // the table is changed in place
  // Products beyond 32 bits: 50001 x 50001 and 90001 x 40001.
  std::int32_t deep[4] = {50000, 50000, 50000, 50000};
  EXPECT_NEAR(symmetricOddsRatio(deep), std::log(2.0), 1e-12);
  std::int32_t skewed[4] = {90000, 30000, 20000, 40000};
  EXPECT_NEAR(symmetricOddsRatio(skewed), sorByHand(90000, 30000, 20000, 40000), 1e-9);
  std::int32_t small[4] = {3, 1, 1, 4};
  EXPECT_NEAR(symmetricOddsRatio(small), sorByHand(3, 1, 1, 4), 1e-12);
}

TEST(StrandBiasTest, GvcfTradesTheStatisticsForTheRawTables) {
  auto gvcf = makeAnnotator<StrandBiasAnnotator>({"FS", "AS_SOR"}, {}, true);
  VCFHeader h;
  h.addInfo("FS", "1", "String", "\"stale\"");
  gvcf->addHeaderLines(h);
  EXPECT_EQ(gvcf->infoKeys, (std::set<std::string>{"AS_SB_TABLE"}));
  EXPECT_EQ(gvcf->formatKeys, (std::set<std::string>{"SB"}));
  const char *number, *type, *description;
  EXPECT_EQ(h.getInfo("FS", &number, &type, &description), 0);
  EXPECT_EQ(h.getFormat("SB", &number, &type, &description), 1);
  auto vcf = makeAnnotator<StrandBiasAnnotator>({"AS_SB_TABLE"}, {"SB"}, false);
  VCFHeader h2;
  vcf->addHeaderLines(h2);
  EXPECT_EQ(vcf->infoKeys, (std::set<std::string>{"AS_FS", "AS_SOR", "FS", "SOR"}));
  EXPECT_TRUE(vcf->formatKeys.empty());
  EXPECT_EQ(vcf->fisherCap, 200);
}

TEST(StrandBiasTest, PileupCountsGoodBasesOfGoodReadsPerStrand) {
  AnnotationSite site(2);
  site.window.assign(10, 'A');
  for (int i = 0; i < 3; ++i) site.addRead(at5('A', false));
  site.addRead(at5('A', true));
  for (int i = 0; i < 4; ++i) site.addRead(at5('G', true));
  site.addRead(at5('G', false, 0, 16));     // in the table, not high quality
  site.addRead(at5('G', false, 0, 60, 5));  // base quality 5: ignored
  site.addRead(at5('A', false, 0, 0));      // mapping quality 0: ignored
  site.addRead(at5('A', false, 0, 255));    // mapping quality unknown: ignored
  site.addRead(at5('T', false));            // neither allele
  // Sample 1 has two reads: in `all` only.
  site.addRead(at5('A', false, 1));
  site.addRead(at5('G', false, 1));
  site.finish(5);
  auto a = makeAnnotator<StrandBiasAnnotator>({"FS", "SOR"});
  site.annotate(*a);
  // strict (3,1,1,4) and high quality (3,1,0,4); all (4,1,2,4).
  std::vector<double> p = askOracle({"fisher 3 1 1 4", "fisher 3 1 0 4"});
  EXPECT_EQ(site.info("FS"), fixed(fs(std::max(p[0], p[1])), 3));
  EXPECT_EQ(site.info("SOR"), fixed(sorByHand(4, 1, 2, 4), 3));
  EXPECT_EQ(site.format(0, "SB"), "-");

  // Covering reads that all have mapping quality 0 still give the values of
  // an empty table.
  AnnotationSite zero(1);
  zero.window.assign(10, 'A');
  zero.addRead(at5('G', false, 0, 0));
  zero.finish(5);
  zero.annotate(*a);
  EXPECT_EQ(zero.info("FS"), "0.000");
  EXPECT_EQ(zero.info("SOR"), "0.693");
  // No covering read: nothing.
  AnnotationSite none(1);
  none.window.assign(10, 'A');
  none.finish(5);
  none.annotate(*a);
  EXPECT_EQ(none.info("FS"), "-");
}

namespace {

// Scored reads of two samples at a site with ALTs G, a dropped one and T.
void scoredReads(AnnotationSite& site) {
  site.altTexts = {"G", "", "T"};
  site.usePileup = false;
  site.useReads = true;
  site.window.assign(10, 'A');
  auto read = [&](int sample, bool reverse, std::vector<double> row) {
    ReadSpec r = at5('A', reverse, sample);
    r.row = std::move(row);
    site.addRead(r);
  };
  const std::vector<double> ref{0, -3, -3, -3}, g{-3, 0, -3, -3}, t{-3, -3, -3, 0};
  for (int i = 0; i < 3; ++i) read(0, false, ref);
  read(0, true, ref);
  read(0, true, g);
  read(0, true, g);
  read(0, false, t);
  read(0, false, {-3, -3, 0, -2});  // best on the dropped ALT: SAC counts it for T
  read(0, false, {-1, -1, -3, -3});  // a tie: no allele
  read(0, false, {std::nan(""), -1, -3, -3});  // left out
  read(1, false, ref);
  read(1, false, g);
  for (GenotypeLikelihoods& gl : site.gls) gl.gl.assign(10, -5), gl.gl[1] = 0;
  site.finish(5);
}

}  // namespace

TEST(StrandBiasTest, ScoredReadsGiveSampleTablesAndAlleleTables) {
  AnnotationSite site(2);
  scoredReads(site);
  auto a = makeAnnotator<StrandBiasAnnotator>({"FS", "SOR", "AS_FS", "AS_SOR"}, {"SB", "SAC"});
  site.annotate(*a);
  EXPECT_EQ(site.format(0, "SB"), "3,1,1,2");
  EXPECT_EQ(site.format(0, "SAC"), "3,1,0,2,2,0");
  EXPECT_EQ(site.format(1, "SB"), "1,0,1,0");
  EXPECT_EQ(site.format(1, "SAC"), "1,0,1,0,0,0");
  // strict: sample 0 alone; all: both. Allele tables from sample 0 (sample
  // 1 has two reads): REF 3,1, G 0,2, T 1,0.
  std::vector<double> p = askOracle({"fisher 3 1 1 2", "fisher 3 1 0 2", "fisher 3 1 1 0"});
  EXPECT_EQ(site.info("FS"), fixed(fs(p[0]), 3));
  EXPECT_EQ(site.info("SOR"), fixed(sorByHand(4, 1, 2, 2), 3));
  EXPECT_EQ(site.info("AS_FS"), fixed(fs(p[1]), 3) + "," + fixed(fs(p[2]), 3));
  EXPECT_EQ(site.info("AS_SOR"), fixed(sorByHand(3, 1, 0, 2), 3) + "," + fixed(sorByHand(3, 1, 1, 0), 3));
  EXPECT_EQ(site.info("AS_SB_TABLE"), "-");

  AnnotationSite g(2);
  scoredReads(g);
  auto raw = makeAnnotator<StrandBiasAnnotator>({"FS", "SOR", "AS_FS"}, {}, true);
  VCFHeader h;
  raw->addHeaderLines(h);
  g.annotate(*raw);
  EXPECT_EQ(g.info("AS_SB_TABLE"), "3,1|0,2|1,0");
  EXPECT_EQ(g.format(0, "SB"), "3,1,1,2");
  EXPECT_EQ(g.info("FS"), "-");
  EXPECT_EQ(g.info("SOR"), "-");
}

TEST(StrandBiasTest, JointCallingReadsTheSampleTablesAndTheAlleleTable) {
  auto a = makeAnnotator<StrandBiasAnnotator>({"FS", "SOR", "AS_FS", "AS_SOR"});
  AnnotationSite site(3);
  site.altTexts = {"G", "T"};
  site.usePileup = false;
  for (GenotypeLikelihoods& gl : site.gls) gl.gl.assign(6, -5), gl.gl[1] = 0;
  site.gls[2].gl.clear();  // not called: its SB does not count
  site.finish(5);
  site.record.info["FS"] = {"99.000"};
  site.record.info["AS_FS"] = {"1.000", "2.000"};
  site.record.info["AS_SB_TABLE"] = {"3,1|0,2|1,0"};
  site.record.samples["s0"]["SB"] = {"3", "1", "1", "2"};
  site.record.samples["s1"]["SB"] = {"1,0,x,0"};  // a part that is no number reads 0
  site.record.samples["s2"]["SB"] = {"50,0,0,50"};
  site.annotate(*a);
  std::vector<double> p = askOracle({"fisher 3 1 1 2", "fisher 3 1 0 2", "fisher 3 1 1 0"});
  EXPECT_EQ(site.info("FS"), fixed(fs(p[0]), 3));
  EXPECT_EQ(site.info("SOR"), fixed(sorByHand(4, 1, 1, 2), 3));
  EXPECT_EQ(site.info("AS_FS"), fixed(fs(p[1]), 3) + "," + fixed(fs(p[2]), 3));
  EXPECT_EQ(site.info("AS_SB_TABLE"), "-");
  for (std::size_t s = 0; s < 3; ++s) EXPECT_EQ(site.format(s, "SB"), "-") << s;

  // A table the combiner rejects gives no allele-specific values; samples
  // without SB leave the record's FS as it was.
  AnnotationSite bad(1);
  bad.altTexts = {"G", "T"};
  bad.usePileup = false;
  bad.gls[0].gl.assign(6, -5), bad.gls[0].gl[1] = 0;
  bad.finish(5);
  bad.record.info["FS"] = {"12.000"};
  bad.record.info["AS_FS"] = {"1.000", "2.000"};
  bad.record.info["AS_SB_TABLE"] = {"3,1|0"};
  bad.annotate(*a);
  EXPECT_EQ(bad.info("AS_FS"), "-");
  EXPECT_EQ(bad.info("AS_SB_TABLE"), "-");
  EXPECT_EQ(bad.info("FS"), "12.000");
}
