// MedianMetricsAnnotatorTest.cpp: medians of fragment length, base quality,
// read-end distance and mapping quality of the reads supporting each allele.
#include <gtest/gtest.h>

#include <cmath>

#include "AnnotationSite.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/annotator/standard/MedianMetricsAnnotator.h"

using namespace annottest;
using namespace standard_annotation;

namespace {

std::unique_ptr<MedianMetricsAnnotator> medians() {
  return makeAnnotator<MedianMetricsAnnotator>({}, {"MBQ", "MPOS", "MFRL", "MMQ"});
}

ReadSpec scored(int sample, std::vector<double> row, std::uint8_t mapq, std::int32_t isize) {
  ReadSpec r;
  r.sample = sample;
  r.cigar = "20M";
  r.row = std::move(row);
  r.mapq = mapq;
  r.insertSize = isize;
  return r;
}

}  // namespace

TEST(MedianMetricsAnnotatorTest, MediansOfEvenOddAndEmptyLists) {
  const std::pair<std::vector<std::int32_t>, std::int32_t> cases[] = {
      {{10, 20, 30, 40}, 25}, {{21, 10}, 16}, {{7}, 7}, {{}, 0}, {{3, 1, 2}, 2},
      {{2147483647, 2147483647}, 2147483647}};
  for (auto [values, want] : cases) EXPECT_EQ(medianOf(values), want);
}

TEST(MedianMetricsAnnotatorTest, PerSampleMediansOfSupportingReads) {
  auto a = medians();
  AnnotationSite site(3);
  site.usePileup = false;
  site.useReads = true;
  site.altTexts = {"G", "", "T"};
  const std::vector<double> ref{0, -3, -3, -3}, g{-3, 0, -3, -3}, t{-3, -3, -3, 0};
  // Sample 0: REF fragments 300 and -200 (|insert size|), G reads with
  // mapping qualities 40, 50, 60 and base qualities by offset.
  site.addRead(scored(0, ref, 60, 300));
  site.addRead(scored(0, ref, 60, -200));
  for (int i = 0; i < 3; ++i) {
    ReadSpec r = scored(0, g, static_cast<std::uint8_t>(40 + 10 * i), 150 + i);
    r.pos = 2 * i;  // site offsets 10, 8 and 6
    r.quals.assign(20, 20);
    r.quals[static_cast<std::size_t>(10 - 2 * i)] = static_cast<std::uint8_t>(31 + i);
    site.addRead(r);
  }
  // Reads that count nowhere: a marked row, mapping quality 0, a margin of
  // 0.2, a tie with the dropped ALT ignored (so T wins by its margin).
  site.addRead(scored(0, {std::nan(""), 0, -3, -3}, 60, 999));
  site.addRead(scored(0, g, 0, 999));
  site.addRead(scored(0, {-0.2, 0, -3, -3}, 60, 999));
  site.addRead(scored(0, {-3, -3, 5, 0}, 60, 400));  // T
  // Sample 1: a G read that ends before the site: MFRL and MMQ, no MBQ/MPOS.
  ReadSpec early = scored(1, g, 33, 120);
  early.cigar = "5M";
  site.addRead(early);
  // Sample 2: nothing.
  for (GenotypeLikelihoods& gl : site.gls) gl.gl.assign(10, -9), gl.gl[1] = 0;
  site.finish(10);
  site.annotate(*a);
  EXPECT_EQ(site.format(0, "MFRL"), "250,151,400");
  EXPECT_EQ(site.format(0, "MMQ"), "50,60");
  EXPECT_EQ(site.format(0, "MBQ"), "32,30");
  // G reads: site offsets 10, 8, 6 of 20 bases: distances 9, 8, 6.
  EXPECT_EQ(site.format(0, "MPOS"), "8,9");
  EXPECT_EQ(site.format(1, "MFRL"), "0,120,0");
  EXPECT_EQ(site.format(1, "MMQ"), "33,0");
  EXPECT_EQ(site.format(1, "MBQ"), "0,0");
  EXPECT_EQ(site.format(2, "MFRL"), "0,0,0");
  EXPECT_EQ(site.format(2, "MPOS"), "0,0");

  // A pileup alone gives nothing.
  AnnotationSite pile(1);
  pile.addRead(scored(0, {}, 60, 100));
  pile.finish(5);
  pile.annotate(*a);
  EXPECT_EQ(pile.format(0, "MFRL"), "-");
}

TEST(MedianMetricsAnnotatorTest, SiteInsideALeadingSoftClipAndDeletions) {
  auto a = medians();
  struct Case {
    const char* cigar;
    int pos;
    std::uint32_t site;
    const char* mbq;  // the quality of the base at the site offset is 40 + offset
    const char* mpos;
  };
  const Case cases[] = {
      {"5S15M", 10, 7, "42", "0"},   // 3 before the aligned start: clip offset 2
      {"5S15M", 10, 4, "0", "0"},    // 6 before: the clip is too short
      {"10M2D10M", 0, 11, "0", "0"},  // in the deletion: the read has no base there
      {"10M2D10M", 0, 13, "51", "6"}, // after it: offset 11, 13 along the reference
      {"3M2I15M", 0, 5, "47", "5"},   // after an insertion: offset 7
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar + std::string(" ") + std::to_string(c.site));
    AnnotationSite site(1);
    site.usePileup = false;
    site.useReads = true;
    ReadSpec r = scored(0, {-3, 0}, 60, 100);
    r.cigar = c.cigar;
    r.pos = c.pos;
    for (int i = 0; i < 20; ++i) r.quals.push_back(static_cast<std::uint8_t>(40 + i));
    site.addRead(r);
    site.finish(c.site);
    site.annotate(*a);
    EXPECT_EQ(site.format(0, "MBQ"), c.mbq);
    EXPECT_EQ(site.format(0, "MPOS"), c.mpos);
    EXPECT_EQ(site.format(0, "MMQ"), "60");
  }
}

// Realignment cuts a read to the region's window: the end distance is still
// that of the read as sequenced, along its own alignment, and the base quality
// that of the same base.
TEST(MedianMetricsAnnotatorTest, EndDistanceOfACutReadIsThatOfTheWholeRead) {
  auto a = medians();
  AnnotationSite site(1);
  site.usePileup = false;
  site.useReads = true;
  // 100 bases, quality = offset; query 40..99 lies at 54..113, after the deletion.
  ReadSpec r = scored(0, {-3, 0}, 60, 100);
  r.cigar = "10S30M4D60M";
  r.pos = 20;
  for (int i = 0; i < 100; ++i) r.quals.push_back(static_cast<std::uint8_t>(i));
  site.addRead(r);
  // Query 50..89, realigned at 64: the site at 80 is its offset 16.
  ReadClip& clip = site.clips[0];
  clip.soff = 50;
  clip.eoff = 90;
  RealignedRead cut(clip, 64, bamtest::parseCigar("40M"), 0, true);
  site.finish(80);
  site.annotate(*a);
  // Offset 66 of the whole read: 60 along the reference from its aligned
  // start (clip not counted, deletion counted) and 100 - 60 - 1 = 39 from its
  // end; the piece alone would give min(16, 23).
  EXPECT_EQ(site.format(0, "MPOS"), "39");
  EXPECT_EQ(site.format(0, "MBQ"), "66");
}
