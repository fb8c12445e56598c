// TumorNormalAnnotatorsTest.cpp: the annotator family of the callers that
// filter on their annotators' results: which reads count where, the values
// written and what is handed back through the context.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "ZIdedaSite.h"
#include "algo/annotator/ReadEvidence.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/onco/annotators/AnnotationContextMutect2.h"
#include "algo/onco/annotators/BaseQualSumPerAlleleAnnotator.h"
#include "algo/onco/annotators/DepthPerAlleleAnnotator.h"
#include "algo/onco/annotators/OxoGReadCountsAnnotator.h"
#include "algo/onco/annotators/PositionInReadAnnotator.h"
#include "algo/onco/annotators/RankSumPerSampleAnnotator.h"
#include "algo/onco/annotators/SomaticTandemRepeatAnnotator.h"

using namespace onco_annotation;
using namespace zsite;

namespace {

const double kNaN = std::nan("");

void runAll(ZIdedaSite& s) {
  std::vector<std::unique_ptr<Annotator>> list;
  list.push_back(makeAnnotator<PositionInReadAnnotator>());
  list.push_back(makeAnnotator<OxoGReadCountsAnnotator>());
  list.push_back(makeAnnotator<RankSumPerSampleAnnotator>());
  list.push_back(makeAnnotator<BaseQualSumPerAlleleAnnotator>());
  list.push_back(makeAnnotator<DepthPerAlleleAnnotator>());
  list.push_back(makeAnnotator<SomaticTandemRepeatAnnotator>());
  for (const auto& a : list) a->annotate(s.record, s.c);
}

template <class T>
void runOne(ZIdedaSite& s) {
  makeAnnotator<T>()->annotate(s.record, s.c);
}

}  // namespace

// One read at a time: where it counts by sample, mapping quality, margin,
// status word and pairing.
TEST(TumorNormalAnnotatorsTest, OneReadCountsWhereItShould) {
  struct Case {
    const char* what;
    int sample;
    std::vector<double> row;
    std::uint8_t mapq;
    std::int32_t status;
    const char* ad;    // of the read's sample
    const char* qss;
    const char* altF1r2;
    const char* mql;   // MEDIAN_LEFT_OFFSET
  };
  const Case cases[] = {
      {"tumor ALT read", kTumor, {-3, 0}, 60, 0xc7, "0,1", "0,30", "1", "10.00"},
      {"tumor REF read", kTumor, {0, -3}, 60, 0xc7, "1,0", "30,0", "0", "-"},
      {"tumor mapping quality 0 counts in AD only", kTumor, {-3, 0}, 0, 0xc7, "0,1", "0,0", "0", "-"},
      {"tumor mapping quality 255 counts in AD only", kTumor, {-3, 0}, 255, 0xc7, "0,1", "0,0", "0", "-"},
      {"normal mapping quality 0 counts everywhere", kNormal, {-3, 0}, 0, 0xc7, "0,1", "0,30", "1", "-"},
      {"margin exactly 0.2 counts nowhere", kTumor, {0, -0.2}, 60, 0xc7, "0,0", "0,0", "0", "-"},
      {"margin 0.25 counts", kTumor, {-0.25, 0}, 60, 0xc7, "0,1", "0,30", "1", "10.00"},
      {"near tie keeps REF first", kTumor, {-1, -1 + 5e-7}, 60, 0xc7, "0,0", "0,0", "0", "-"},
      {"status without 0x80 counts nowhere", kTumor, {-3, 0}, 60, 0x47, "0,0", "0,0", "0", "-"},
      {"NaN REF counts nowhere", kTumor, {kNaN, 0}, 60, 0xc7, "0,0", "0,0", "0", "-"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ZIdedaSite s;
    ReadSpec r;
    r.sample = k.sample;
    r.row = k.row;
    r.mapq = k.mapq;
    r.status = k.status;
    r.flag = 0x41;  // first of pair, forward: F1R2
    s.add(r);
    s.finish();
    runAll(s);
    const std::string name = k.sample == kTumor ? "T" : "N";
    const std::string other = k.sample == kTumor ? "N" : "T";
    EXPECT_EQ(s.format(name, "AD"), k.ad);
    EXPECT_EQ(s.format(other, "AD"), "0,0");
    EXPECT_EQ(s.format(name, "QSS"), k.qss);
    EXPECT_EQ(s.format(name, "ALT_F1R2"), k.altF1r2);
    EXPECT_EQ(s.format(name, "ALT_F2R1"), "0");
    EXPECT_EQ(s.info("MEDIAN_LEFT_OFFSET"), k.mql);
    // What the normal's ALT reads hand to the filters.
    const bool normalAlt = k.sample == kNormal && std::string(k.ad) == "0,1";
    EXPECT_EQ(s.c.normalAltCount, normalAlt ? 1 : 0);
    EXPECT_EQ(s.c.normalAltQualSum, normalAlt ? 30 : 0);
  }
}

TEST(TumorNormalAnnotatorsTest, AnotherAltCountsInDepthButNotInTheSupportedGroups) {
  ZIdedaSite s;
  s.altTexts = {"G", "C"};
  ReadSpec r;
  r.row = {-3, -1, 0};  // best: the other ALT, yet the called ALT beats REF
  r.flag = 0x41;
  s.add(r);
  s.finish();
  runAll(s);
  EXPECT_EQ(s.format("T", "AD"), "0,1");
  EXPECT_EQ(s.format("T", "QSS"), "0,0");
  EXPECT_EQ(s.format("T", "ALT_F1R2"), "0");
  // The read offsets take any ALT.
  EXPECT_EQ(s.info("MEDIAN_LEFT_OFFSET"), "10.00");
}

TEST(TumorNormalAnnotatorsTest, OrientationCountsAndFoxog) {
  struct Case {
    const char* what;
    const char* ref;
    const char* alt;
    std::vector<std::uint16_t> altFlags;
    const char* counts;  // ALT_F1R2, ALT_F2R1, REF_F1R2, REF_F2R1
    const char* foxog;
  };
  const Case cases[] = {
      {"REF A, both ALT reads F1R2", "A", "G", {0x41, 0x91}, "2,0,1,0", "0.000"},
      {"REF G, both ALT reads F1R2", "G", "T", {0x41, 0x91}, "2,0,1,0", "1.000"},
      {"REF C, one of each", "C", "A", {0x41, 0x81}, "1,1,1,0", "0.500"},
      {"REF T, F2R1 only", "T", "A", {0x51}, "0,1,1,0", "0.000"},
      {"no ALT read", "A", "G", {}, "0,0,1,0", "."},
      {"unpaired ALT reads are not counted", "A", "G", {0x0, 0x10}, "0,0,1,0", "."},
      {"deletion", "AT", "A", {0x41}, "1,0,1,0", "."},
      {"insertion", "A", "AT", {0x41}, "1,0,1,0", "."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ZIdedaSite s;
    s.refText = k.ref;
    s.altTexts = {k.alt};
    for (std::uint16_t f : k.altFlags) {
      ReadSpec r;
      r.flag = f;
      s.add(r);
    }
    ReadSpec refRead;
    refRead.row = {0, -3};
    refRead.flag = 0x61;  // first of pair, forward (mate reverse)
    s.add(refRead);
    s.finish();
    runOne<OxoGReadCountsAnnotator>(s);
    EXPECT_EQ(s.format("T", "ALT_F1R2") + "," + s.format("T", "ALT_F2R1") + "," + s.format("T", "REF_F1R2") + "," +
                  s.format("T", "REF_F2R1"),
              k.counts);
    EXPECT_EQ(s.format("T", "FOXOG"), k.foxog);
    EXPECT_EQ(s.format("N", "FOXOG"), ".");
  }
}

TEST(TumorNormalAnnotatorsTest, BaseQualityAtTheSite) {
  struct Case {
    const char* what;
    int pos;
    const char* cigar;
    const char* qss;
  };
  // Qualities are 10 + the query offset.
  const Case cases[] = {
      {"site at offset 10", 40, "100M", "0,20"},
      {"read starting at the site gives its first base", 50, "100M", "0,10"},
      {"soft clip before a read starting at the site: still the first base", 50, "5S95M", "0,10"},
      {"soft clip before the site", 45, "5S95M", "0,20"},
      {"deletion over the site: the base after it", 40, "8M4D92M", "0,18"},
      {"read ending at the site adds nothing", 0, "50M", "0,0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ZIdedaSite s;
    ReadSpec r;
    r.pos = k.pos;
    r.cigar = k.cigar;
    for (int i = 0; i < 100; ++i) r.quals.push_back(static_cast<std::uint8_t>(10 + i));
    if (std::string(k.cigar) == "50M") r.quals.resize(50);
    s.add(r);
    s.finish();
    runOne<BaseQualSumPerAlleleAnnotator>(s);
    EXPECT_EQ(s.format("T", "QSS"), k.qss);
  }
}

TEST(TumorNormalAnnotatorsTest, ReadOffsets) {
  {
    SCOPED_TRACE("one ALT read at offset 10 of 100 bases");
    ZIdedaSite s;
    s.add(ReadSpec{});
    s.finish();
    runOne<PositionInReadAnnotator>(s);
    EXPECT_EQ(s.info("MEDIAN_LEFT_OFFSET") + " " + s.info("MAD_LEFT_OFFSET"), "10.00 0.00");
    EXPECT_EQ(s.info("MEDIAN_RIGHT_OFFSET") + " " + s.info("MAD_RIGHT_OFFSET"), "89.00 0.00");
    EXPECT_EQ(s.c.medianRightOffset, 89);
  }
  {
    SCOPED_TRACE("offsets 10, 20, 30, 40");
    ZIdedaSite s;
    for (int pos : {40, 30, 20, 10}) {
      ReadSpec r;
      r.pos = pos;
      s.add(r);
    }
    s.finish();
    runOne<PositionInReadAnnotator>(s);
    EXPECT_EQ(s.info("MEDIAN_LEFT_OFFSET") + " " + s.info("MAD_LEFT_OFFSET"), "25.00 10.00");
    EXPECT_EQ(s.c.medianLeftOffset, 25);
    EXPECT_EQ(s.c.madLeftOffset, 10);
  }
  {
    // A read of 150 bases (5S145M at 5, so the site at 50 is query index 50)
    // cut to [30, 120) and realigned there, then cut again to [10, 80) of that
    // piece: offsets on the whole read, not on the pieces (20 and 10 from
    // their left ends).
    SCOPED_TRACE("realigned reads cut to a window");
    ZIdedaSite s;
    ReadSpec r;
    r.pos = 5;
    r.cigar = "5S145M";
    r.soff = 30;
    r.eoff = 120;
    s.add(r);
    s.add(r);
    RealignedRead once(s.clips[0], 30, bamtest::parseCigar("90M"), 0, true);
    RealignedRead first(s.clips[1], 30, bamtest::parseCigar("90M"), 0, true);
    s.clips[1].soff = 10;
    s.clips[1].eoff = 80;
    RealignedRead twice(s.clips[1], 40, bamtest::parseCigar("70M"), 0, true);
    s.finish();
    runOne<PositionInReadAnnotator>(s);
    EXPECT_EQ(s.info("MEDIAN_LEFT_OFFSET") + " " + s.info("MAD_LEFT_OFFSET"), "50.00 0.00");
    EXPECT_EQ(s.info("MEDIAN_RIGHT_OFFSET") + " " + s.info("MAD_RIGHT_OFFSET"), "99.00 0.00");
  }
  {
    SCOPED_TRACE("only normal, MAPQ 255 and REF reads: nothing, statistics -1");
    ZIdedaSite s;
    ReadSpec normal;
    normal.sample = kNormal;
    ReadSpec unknownQual;
    unknownQual.mapq = 255;
    ReadSpec refRead;
    refRead.row = {0, -3};
    s.add(normal);
    s.add(unknownQual);
    s.add(refRead);
    s.finish();
    s.c.medianLeftOffset = 7;  // reset by the annotator
    runOne<PositionInReadAnnotator>(s);
    EXPECT_EQ(s.info("MEDIAN_LEFT_OFFSET"), "-");
    EXPECT_EQ(s.info("MAD_RIGHT_OFFSET"), "-");
    EXPECT_EQ(s.c.medianLeftOffset, -1);
    EXPECT_EQ(s.c.madRightOffset, -1);
  }
}

TEST(TumorNormalAnnotatorsTest, RankSumsPerSample) {
  ZIdedaSite s;
  // Tumor: two ALT reads (site at offsets 10 and 49 of 100 bases, quality 20,
  // MAPQ 50) and two REF reads (offsets 50 and 2, quality 35, MAPQ 60).
  // Normal: ALT reads only.
  const struct {
    int sample;
    bool alt;
    int pos;
    std::uint8_t q;
    std::uint8_t mapq;
    int soff;
  } reads[] = {{kTumor, true, 40, 20, 50, 0},  {kTumor, true, 1, 20, 50, 3},  {kTumor, false, 0, 35, 60, 0},
               {kTumor, false, 48, 35, 60, 0}, {kNormal, true, 40, 25, 0, 0}, {kNormal, true, 45, 25, 60, 0}};
  for (const auto& x : reads) {
    ReadSpec r;
    r.sample = x.sample;
    r.row = x.alt ? std::vector<double>{-3, 0} : std::vector<double>{0, -3};
    r.pos = x.pos;
    r.mapq = x.mapq;
    r.quals.assign(100, x.q);
    r.soff = x.soff;
    s.add(r);
  }
  s.finish();
  runOne<RankSumPerSampleAnnotator>(s);
  const int continuity = -1;
  auto fmt = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return std::string(buf);
  };
  EXPECT_EQ(s.format("T", "BaseQRankSumPS"), fmt(rankSumZScoreFromLists(&continuity, {20, 20}, {35, 35})));
  EXPECT_EQ(s.format("T", "ClippingRankSumPS"), fmt(rankSumZScoreFromLists(&continuity, {0, 3}, {0, 0})));
  EXPECT_EQ(s.format("T", "MQRankSumPS"), fmt(rankSumZScoreFromLists(&continuity, {50, 50}, {60, 60})));
  // Offsets 10, 49 (ALT) and 50, 2 (REF) are 10, 49, 49 and 2 from the nearer end.
  EXPECT_EQ(s.format("T", "ReadPosRankSumPS"), fmt(rankSumZScoreFromLists(&continuity, {10, 49}, {49, 2})));
  EXPECT_EQ(s.format("T", "ReadPosEndDistPS"), "27.500");
  // Windows of 11 and 11 ALT qualities of 20.
  EXPECT_EQ(s.format("T", "NBQPS"), "20.000");
  // A sample with ALT reads only: no rank sums, both means.
  for (const char* key : {"BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS", "ReadPosRankSumPS"})
    EXPECT_EQ(s.format("N", key), "-") << key;
  EXPECT_EQ(s.format("N", "ReadPosEndDistPS"), "7.500");  // offsets 10 and 5; MAPQ 0 counts for the normal
  EXPECT_EQ(s.format("N", "NBQPS"), "25.000");
}

TEST(TumorNormalAnnotatorsTest, RankSumReadPositions) {
  struct Case {
    const char* what;
    int pos;
    const char* cigar;
    std::uint16_t flag;
    int matePos, insertSize;
    const char* endDist;  // ReadPosEndDistPS of the one ALT read
    const char* nbq;
    // When cutCigar is set: the query bases [cutFrom, cutTo) realigned at cutPos.
    int cutFrom = 0, cutTo = 0, cutPos = 0;
    const char* cutCigar = nullptr;
  };
  // Qualities are the query offset of the whole read.
  const Case cases[] = {
      {"q 49 of 100", 1, "100M", 0, -1, 0, "49.000", "49.000"},
      {"q 50 of 100", 0, "100M", 0, -1, 0, "49.000", "50.000"},
      {"q 2: the window covers offsets 0 to 7", 48, "100M", 0, -1, 0, "2.000", "3.500"},
      {"deletion over the site: the base before it", 40, "8M4D92M", 0, -1, 0, "7.000", "7.000"},
      {"deletion at the read's start: no position", 49, "2D100M", 0, -1, 0, "-", "-"},
      {"site past a short fragment's end", 40, "100M", 0x21, 40, 10, "-", "-"},
      {"site inside a short fragment", 40, "100M", 0x21, 40, 20, "10.000", "10.000"},
      {"reverse read: site before its mate's start", 40, "100M", 0x11, 60, -30, "-", "-"},
      // Offset 10 of the 20 bases kept, 9 from their end; 49 from the whole read's.
      {"cut to the region's window: the ends of the whole read", 0, "100M", 0, -1, 0, "49.000", "50.000", 40, 60, 40,
       "20M"},
      // The cut starts inside the clip, which realignment aligns: offset 10
      // of the cut read is offset 20 of the whole one.
      {"cut inside a soft clip: clipped bases count", 45, "15S85M", 0, -1, 0, "20.000", "20.000", 10, 40, 40, "30M"},
      // The cut ends 2 bases past the site: the window takes offsets 45 to 55
      // of the whole read (the cut alone would give 45 to 51, mean 48).
      {"cut just past the site: the window reaches beyond the cut", 0, "100M", 0, -1, 0, "49.000", "50.000", 40, 52,
       40, "12M"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ZIdedaSite s;
    ReadSpec r;
    r.pos = k.pos;
    r.cigar = k.cigar;
    r.flag = k.flag;
    r.matePos = k.matePos;
    r.insertSize = k.insertSize;
    for (int i = 0; i < 100; ++i) r.quals.push_back(static_cast<std::uint8_t>(i));
    s.add(r);
    std::unique_ptr<RealignedRead> cut;
    if (k.cutCigar != nullptr) {
      s.clips[0].soff = k.cutFrom;
      s.clips[0].eoff = k.cutTo;
      cut = std::make_unique<RealignedRead>(s.clips[0], k.cutPos, bamtest::parseCigar(k.cutCigar), 0, true);
    }
    s.finish();
    runOne<RankSumPerSampleAnnotator>(s);
    EXPECT_EQ(s.format("T", "ReadPosEndDistPS"), k.endDist);
    EXPECT_EQ(s.format("T", "NBQPS"), k.nbq);
  }
}

// The clipped length is the whole read's length less the part a cut keeps:
// two ALT reads cut to 12 of their 100 bases against two REF reads kept whole
// (one with a 5-base soft clip its clip leaves out).
TEST(TumorNormalAnnotatorsTest, RankSumClippingCountsTheBasesOutsideACut) {
  ZIdedaSite s;
  for (int alt = 0; alt < 2; ++alt)
    for (int k = 0; k < 2; ++k) {
      ReadSpec r;
      r.row = alt ? std::vector<double>{-3, 0} : std::vector<double>{0, -3};
      r.pos = alt ? 0 : 30 - 5 * k;
      r.cigar = !alt && k ? "5S95M" : "100M";
      r.soff = !alt && k ? 5 : 0;
      s.add(r);
    }
  std::vector<std::unique_ptr<RealignedRead>> cuts;
  for (std::size_t i = 2; i < 4; ++i) {
    s.clips[i].soff = 40;
    s.clips[i].eoff = 52;
    cuts.push_back(std::make_unique<RealignedRead>(s.clips[i], 40, bamtest::parseCigar("12M"), 0, true));
  }
  s.finish();
  runOne<RankSumPerSampleAnnotator>(s);
  const int continuity = -1;
  char want[32];
  std::snprintf(want, sizeof want, "%.3f", rankSumZScoreFromLists(&continuity, {88, 88}, {0, 5}));
  EXPECT_EQ(s.format("T", "ClippingRankSumPS"), want);
  // Offset 50 of the whole ALT reads (49 from its end), 20 and 30 of the REF ones.
  std::snprintf(want, sizeof want, "%.3f", rankSumZScoreFromLists(&continuity, {49, 49}, {20, 30}));
  EXPECT_EQ(s.format("T", "ReadPosRankSumPS"), want);
}

TEST(TumorNormalAnnotatorsTest, TandemRepeats) {
  struct Case {
    const char* what;
    const char* ref;
    const char* alt;
    const char* after;  // reference from the base after the anchor
    const char* ru;
    const char* rpa;
  };
  const Case cases[] = {
      {"one CA unit deleted from three", "TCA", "T", "CACACAG", "CA", "3,2"},
      {"two CA units deleted from four", "TCACA", "T", "CACACACAG", "CA", "4,2"},
      {"CA inserted into two", "T", "TCA", "CACAG", "CA", "2,3"},
      {"G inserted into four", "TG", "TGG", "GGGGCA", "G", "4,5"},
      {"CAG deleted from two", "TCAG", "T", "CAGCAGT", "CAG", "2,1"},
      {"deleted bases not repeated after", "TCA", "T", "CAGT", "-", "-"},
      {"GT inserted where no GT follows", "T", "TGT", "CCCC", "-", "-"},
      {"a substitution", "T", "G", "CACACA", "-", "-"},
      {"a mixed event whose ALT leaves the unit", "TCACA", "TCG", "CACACAG", "-", "-"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ZIdedaSite s;
    s.refText = k.ref;
    s.altTexts = {k.alt};
    s.window.replace(s.position + 1, std::string(k.after).size(), k.after);
    s.useReads = false;  // the repeat needs no reads
    s.finish();
    runOne<SomaticTandemRepeatAnnotator>(s);
    EXPECT_EQ(s.info("RU"), k.ru);
    EXPECT_EQ(s.info("RPA"), k.rpa);
    const bool repeat = std::string(k.ru) != "-";
    EXPECT_EQ(s.info("STR"), repeat ? "flag" : "-");
    EXPECT_EQ(s.c.repeatUnit, repeat ? k.ru : "");
    EXPECT_EQ(s.c.repeatUnitLength, repeat ? static_cast<int>(s.c.repeatUnit.size()) : 0);
  }
  ZIdedaSite s;
  s.refText = "TCA";
  s.altTexts = {"T"};
  s.window.replace(s.position + 1, 7, "CACACAG");
  s.finish();
  runOne<SomaticTandemRepeatAnnotator>(s);
  EXPECT_EQ(s.c.refRepeatCount, 3);
  EXPECT_EQ(s.c.altRepeatCount, 2);
}

TEST(TumorNormalAnnotatorsTest, NoReadsWriteNothingAndOtherContextsFail) {
  ZIdedaSite s;
  s.add(ReadSpec{});
  s.useReads = false;
  s.finish();
  runAll(s);
  EXPECT_TRUE(s.record.samples.empty());
  EXPECT_EQ(s.info("MEDIAN_LEFT_OFFSET"), "-");

  onco_annotation::AnnotationContextMutect2 other;
  VCFRecord record;
  EXPECT_THROW(makeAnnotator<DepthPerAlleleAnnotator>()->annotate(record, other), std::bad_cast);
  EXPECT_THROW(makeAnnotator<SomaticTandemRepeatAnnotator>()->annotate(record, other), std::bad_cast);
}

TEST(TumorNormalAnnotatorsTest, TumorOnlyHandsBackNoNormalValues) {
  ZIdedaSite s;
  ReadSpec r;
  r.flag = 0x41;
  s.add(r);
  s.finish(true);
  runAll(s);
  EXPECT_EQ(s.format("T", "AD"), "0,1");
  EXPECT_EQ(s.c.normalAltCount, 0);
  EXPECT_EQ(s.c.normalAltQualSum, 0);
}
