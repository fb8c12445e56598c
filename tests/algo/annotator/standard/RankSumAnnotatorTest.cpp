// RankSumAnnotatorTest.cpp: rank-sum z-scores of ALT against REF reads
// (against scipy for groups beyond the exact sizes), read positions and
// neighbouring qualities, the allele-specific histograms of gVCF output and
// their use in joint calling.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "AnnotationSite.h"
#include "algo/annotator/RawData.h"
#include "algo/annotator/ReadEvidence.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/annotator/standard/RankSumAnnotator.h"
#include "readdata/vcf/VCFHeader.h"

using namespace annottest;
using standard_annotation::RankSumAnnotator;

namespace {

std::string ranksumQuestion(const std::vector<int>& alt, const std::vector<int>& ref) {
  std::string q = "ranksum";
  for (int v : alt) q += " " + std::to_string(v);
  q += " /";
  for (int v : ref) q += " " + std::to_string(v);
  return q;
}

const std::initializer_list<const char*> kSiteKeys = {"BaseQRankSum", "ClippingRankSum", "MQRankSum",
                                                      "ReadPosRankSum", "ReadPosEndDist", "NBQ"};

}  // namespace

TEST(RankSumAnnotatorTest, PileupScoresMatchScipyBeyondTheExactSizes) {
  // Reads of length 40 over [0, 40) with the site at 20 and the read start
  // shifted so that the site falls at different offsets.
  std::mt19937 rng(5);
  AnnotationSite site(1);
  site.window.assign(100, 'A');
  std::vector<int> bq[2], mq[2], pos[2];
  std::int64_t nbqSum = 0, nbqCount = 0, posSum = 0;
  for (int i = 0; i < 60; ++i) {
    const bool alt = i % 3 == 0;
    ReadSpec r;
    r.pos = 20 - static_cast<int>(rng() % 40);
    if (r.pos < 0) r.pos = 0;
    r.cigar = "40M";
    r.seq.assign(40, 'A');
    r.quals.resize(40);
    for (auto& q : r.quals) q = static_cast<std::uint8_t>(10 + rng() % 30);
    const int P = 20 - r.pos;
    if (alt) r.seq[static_cast<std::size_t>(P)] = 'G';
    r.mapq = static_cast<std::uint8_t>(alt ? 20 + rng() % 40 : 30 + rng() % 30);
    site.addRead(r);
    bq[alt].push_back(r.quals[static_cast<std::size_t>(P)]);
    mq[alt].push_back(r.mapq);
    const int d = P < 20 ? P : 39 - P;
    pos[alt].push_back(d);
    posSum += d;
    if (alt)
      for (int k = std::max(0, P - 5); k <= std::min(39, P + 5); ++k) nbqSum += r.quals[static_cast<std::size_t>(k)], ++nbqCount;
  }
  // Reads that give nothing: mapping quality 0 and 255, base quality 5, a
  // base of neither allele.
  for (int what = 0; what < 4; ++what) {
    ReadSpec r;
    r.cigar = "40M";
    r.seq.assign(40, what == 3 ? 'T' : 'G');
    r.quals.assign(40, what == 2 ? 5 : 30);
    r.mapq = what == 0 ? 0 : what == 1 ? 255 : 60;
    site.addRead(r);
  }
  site.finish(20);
  auto a = makeAnnotator<RankSumAnnotator>(kSiteKeys);
  site.annotate(*a);
  std::vector<double> want = askOracle({ranksumQuestion(bq[1], bq[0]), ranksumQuestion(mq[1], mq[0]),
                                        ranksumQuestion(pos[1], pos[0])});
  EXPECT_EQ(site.info("BaseQRankSum"), fixed(want[0], 3));
  EXPECT_EQ(site.info("MQRankSum"), fixed(want[1], 3));
  EXPECT_EQ(site.info("ReadPosRankSum"), fixed(want[2], 3));
  EXPECT_EQ(site.info("ClippingRankSum"), "-");  // a pileup collects no clipping
  EXPECT_EQ(site.info("ReadPosEndDist"), fixed(static_cast<double>(posSum) / 60, 3));
  EXPECT_EQ(site.info("NBQ"), fixed(static_cast<double>(nbqSum) / static_cast<double>(nbqCount), 3));
  EXPECT_EQ(a->correctionSign, -1);
}

TEST(RankSumAnnotatorTest, ReadPositionAndNeighbourWindow) {
  // One ALT read of length 100 per case, with quality = offset but 30 at the
  // site: its site offset P gives d and the NBQ window P-5 .. P+5 (clipped).
  struct Case {
    int P, d;
  };
  const Case cases[] = {{49, 49}, {50, 49}, {99, 0}, {2, 2}};
  auto a = makeAnnotator<RankSumAnnotator>(kSiteKeys);
  for (const Case& c : cases) {
    AnnotationSite site(1);
    site.window.assign(300, 'A');
    ReadSpec r;
    r.cigar = "100M";
    r.pos = 100 - c.P;
    r.seq.assign(100, 'A');
    r.seq[static_cast<std::size_t>(c.P)] = 'G';
    for (int i = 0; i < 100; ++i) r.quals.push_back(static_cast<std::uint8_t>(i));
    r.quals[static_cast<std::size_t>(c.P)] = 30;
    site.addRead(r);
    site.finish(100);
    site.annotate(*a);
    EXPECT_EQ(site.info("ReadPosEndDist"), fixed(c.d, 3)) << c.P;
    double sum = 0;
    int n = 0;
    for (int k = std::max(0, c.P - 5); k <= std::min(99, c.P + 5); ++k) sum += k == c.P ? 30 : k, ++n;
    EXPECT_EQ(site.info("NBQ"), fixed(sum / n, 3)) << c.P;
    EXPECT_EQ(site.info("BaseQRankSum"), "-");  // no REF read
  }
}

namespace {

// Scored reads of one sample at a site with ALTs G, a dropped one and T:
// REF, G and T reads with the given mapping qualities, each with 4 soft-
// clipped bases outside the part its clip keeps.
void scoredSite(AnnotationSite& site, const std::vector<int>& refMQ, const std::vector<int>& gMQ,
                const std::vector<int>& tMQ) {
  site.altTexts = {"G", "", "T"};
  site.usePileup = false;
  site.useReads = true;
  site.gls[0].gl.assign(10, -9);
  site.gls[0].gl[1] = 0;
  auto add = [&](const std::vector<int>& mqs, std::vector<double> row, char base) {
    for (int mq : mqs) {
      ReadSpec r;
      r.cigar = "4S10M";
      r.seq = std::string(9, 'A') + base + std::string(4, 'A');
      r.mapq = static_cast<std::uint8_t>(mq);
      r.row = row;
      site.addRead(r);
      site.clips.back().soff = 4;  // the kept part leaves the soft clip out
    }
  };
  add(refMQ, {0, -3, -3, -3}, 'A');
  add(gMQ, {-3, 0, -3, -3}, 'G');
  add(tMQ, {-3, -3, -3, 0}, 'T');
  site.finish(5);
}

}  // namespace

TEST(RankSumAnnotatorTest, ScoredReadsFillHistogramsPerAllele) {
  const std::vector<int> refMQ{60, 60, 50, 40, 60, 60, 55, 60, 60, 60, 45, 60};
  const std::vector<int> gMQ{20, 30, 30, 60, 25, 20, 30, 40, 35, 30, 20};
  const std::vector<int> tMQ{60, 60};
  auto a = makeAnnotator<RankSumAnnotator>({"MQRankSum", "AS_MQRankSum"});
  AnnotationSite site(1);
  scoredSite(site, refMQ, gMQ, tMQ);
  site.annotate(*a);
  std::vector<int> alt = gMQ;
  alt.insert(alt.end(), tMQ.begin(), tMQ.end());
  std::vector<double> want = askOracle({ranksumQuestion(alt, refMQ), ranksumQuestion(gMQ, refMQ)});
  EXPECT_EQ(site.info("MQRankSum"), fixed(want[0], 3));
  // Allele-specific: G against REF by scipy; T has 2 reads (the exact path).
  const std::string as = site.info("AS_MQRankSum");
  EXPECT_EQ(as.substr(0, as.find(',')), fixed(want[1], 3));
  EXPECT_EQ(std::count(as.begin(), as.end(), ','), 1);

  // gVCF output: the raw histograms, with a field per ALT with bases.
  auto raw = makeAnnotator<RankSumAnnotator>({"AS_MQRankSum", "AS_BaseQRankSum"}, {}, true);
  VCFHeader h;
  raw->addHeaderLines(h);
  EXPECT_EQ(raw->infoKeys, (std::set<std::string>{"AS_RAW_BaseQRankSum", "AS_RAW_MQRankSum"}));
  AnnotationSite g(1);
  scoredSite(g, {60, 60, 50}, {20, 20}, {});
  g.annotate(*raw);
  EXPECT_EQ(g.info("AS_RAW_MQRankSum"), "50,1,60,2|20,2|");
  EXPECT_EQ(g.info("AS_RAW_BaseQRankSum"), "30,3|30,2|");
  EXPECT_EQ(g.info("AS_MQRankSum"), "-");
}

// Realignment cuts reads to the region's window; the read-level values are
// still those of the reads as sequenced. Qualities are the whole read's query
// offsets. REF reads are kept whole, one with a 5-base soft clip its clip
// leaves out; the ALT reads are cut to 12 bases, the site 10 bases into them.
TEST(RankSumAnnotatorTest, CutReadsKeepTheValuesOfTheWholeRead) {
  AnnotationSite site(1);
  site.usePileup = false;
  site.useReads = true;
  struct Whole {
    bool alt;
    const char* cigar;
    int offset;  // of the site (80) in the read's query
  };
  const Whole reads[] = {
      {false, "100M", 20}, {false, "100M", 30}, {false, "100M", 70}, {false, "5S95M", 35}, {true, "100M", 60},
      {true, "100M", 50}};
  for (const Whole& w : reads) {
    ReadSpec r;
    r.cigar = w.cigar;
    r.pos = 80 - w.offset + (w.cigar[1] == 'S' ? 5 : 0);
    for (int i = 0; i < 100; ++i) r.quals.push_back(static_cast<std::uint8_t>(i));
    r.row = w.alt ? std::vector<double>{-3, 0} : std::vector<double>{0, -3};
    site.addRead(r);
    if (w.cigar[1] == 'S') site.clips.back().soff = 5;
  }
  std::vector<std::unique_ptr<RealignedRead>> cuts;
  for (std::size_t i = 4; i < 6; ++i) {
    ReadClip& clip = site.clips[i];
    clip.soff = reads[i].offset - 10;
    clip.eoff = reads[i].offset + 2;
    cuts.push_back(std::make_unique<RealignedRead>(clip, 70, bamtest::parseCigar("12M"), 0, true));
  }
  site.finish(80);
  auto a = makeAnnotator<RankSumAnnotator>(kSiteKeys);
  site.annotate(*a);
  // The cut reads alone would give d = 1 and clipping 0. Groups this small
  // take the exact path, which the scipy oracle does not follow.
  const int sign = -1;
  EXPECT_EQ(site.info("ReadPosRankSum"), fixed(rankSumOfCounts(&sign, {39, 49}, {20, 30, 29, 35}), 3));
  EXPECT_EQ(site.info("ClippingRankSum"), fixed(rankSumOfCounts(&sign, {88, 88}, {0, 0, 0, 5}), 3));
  EXPECT_EQ(site.info("ReadPosEndDist"), fixed((20 + 30 + 29 + 35 + 39 + 49) / 6.0, 3));
  // Offsets 55 to 65 and 45 to 55 of the whole ALT reads; the cut ends 2 bases
  // past the site.
  EXPECT_EQ(site.info("NBQ"), "55.000");
  EXPECT_EQ(site.info("BaseQRankSum"), fixed(rankSumOfCounts(&sign, {60, 50}, {20, 30, 70, 35}), 3));
}

TEST(RankSumAnnotatorTest, ReadsThatAreNotCountedAndTheNoAltCase) {
  auto a = makeAnnotator<RankSumAnnotator>({"MQRankSum", "BaseQRankSum", "AS_MQRankSum"});
  AnnotationSite site(1);
  // REF reads only, plus ALT reads that do not count: mapping quality 0 or
  // 255, or a margin of 0.2.
  scoredSite(site, {60, 50, 40}, {0, 255}, {});
  ReadSpec r;
  r.row = {-0.2, 0, -3, -3};
  site.addRead(r);
  site.finish(5);
  site.annotate(*a);
  EXPECT_EQ(site.info("MQRankSum"), "-");
  EXPECT_EQ(site.info("BaseQRankSum"), "-");
  // An allele-specific value keeps its place as "." when it has no reads.
  EXPECT_EQ(site.info("AS_MQRankSum"), ".,.");
}

TEST(RankSumAnnotatorTest, JointCallingScoresTheCombinedHistograms) {
  auto a = makeAnnotator<RankSumAnnotator>({"AS_MQRankSum", "AS_ReadPosRankSum"});
  // Two samples' raw histograms combined, then scored: the same as scoring
  // the reads of both together.
  std::vector<int> refMQ, gMQ;
  std::mt19937 rng(3);
  for (int i = 0; i < 25; ++i) refMQ.push_back(40 + static_cast<int>(rng() % 21));
  for (int i = 0; i < 14; ++i) gMQ.push_back(20 + static_cast<int>(rng() % 41));
  auto raw = makeAnnotator<RankSumAnnotator>({"AS_RAW_MQRankSum"}, {}, true);
  std::unique_ptr<Annotator::RawData> combined = RankSumAnnotator::newRawData("AS_RAW_MQRankSum");
  for (int part = 0; part < 2; ++part) {
    AnnotationSite one(1);
    std::vector<int> r(refMQ.begin() + part * 12, part ? refMQ.end() : refMQ.begin() + 12);
    std::vector<int> g(gMQ.begin() + part * 7, part ? gMQ.end() : gMQ.begin() + 7);
    scoredSite(one, r, g, {});
    one.annotate(*raw);
    const std::string text = one.info("AS_RAW_MQRankSum");
    ASSERT_TRUE(combined->accumulate({0, 1, 2}, text.data(), text.size())) << text;
  }
  std::string key, text;
  ASSERT_TRUE(combined->format(key, text));
  AnnotationSite joint(1);
  joint.usePileup = false;
  joint.altTexts = {"G", "T"};
  joint.gls[0].gl = {-9, 0, -9, -9, -9, -9};
  joint.finish(5);
  joint.record.info[key] = {text};
  joint.record.info["AS_RAW_BaseQRankSum"] = {"30,1|30,1"};
  joint.annotate(*a);
  // The dropped ALT of the gVCF records has no field; T has no reads.
  EXPECT_EQ(joint.info("AS_MQRankSum"), fixed(askOracle({ranksumQuestion(gMQ, refMQ)})[0], 3) + ",.");
  EXPECT_EQ(joint.info("AS_RAW_MQRankSum"), "-");
  EXPECT_EQ(joint.info("AS_RAW_BaseQRankSum"), "-");
  EXPECT_EQ(joint.info("AS_ReadPosRankSum"), "-");  // no histogram in the record

  // A reference site in joint calling drops the rank-sum keys it carried.
  AnnotationSite ref(1);
  ref.usePileup = false;
  ref.finish(5, 0);
  for (const char* k : {"BaseQRankSum", "MQRankSum", "ReadPosEndDist", "NBQ", "AS_RAW_MQRankSum"})
    ref.record.info[k] = {"1"};
  ref.record.info["QD"] = {"1"};
  ref.annotate(*a);
  EXPECT_EQ(ref.record.info.size(), 1u);
  EXPECT_EQ(ref.info("QD"), "1");
}
