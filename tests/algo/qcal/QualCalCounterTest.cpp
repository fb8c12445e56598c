// QualCalCounterTest.cpp: one read's observations: clipping, event marks,
// skipped bases and the reads that are not counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/qcal/AlignQualBase.h"
#include "algo/qcal/ClippedRead.h"
#include "algo/qcal/QualCalCounter.h"
#include "algo/qcal/QualCovariates.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/BAMRead.h"

namespace {

// 60 bases of reference, the reads' contig.
const std::string kRef = "ACGTTGCAACGGTCAGTCAGGATCCATGACCTAGGCATTACGATCGGATCAATCGCATCG";

struct Fixture {
  AlignQualBase table;
  ReadGroup group;
  std::vector<std::int32_t> headerMap{0};
  SiteIntervals sites;
  CountingWindow window;
  Fixture() {
    table.addReadGroup("rg", nullptr, "ILLUMINA");
    group.id = "rg";
    group.index = 0;
    window.reference = kRef.data();
    window.referenceStart = 0;
    window.referenceEnd = static_cast<std::uint32_t>(kRef.size());
    window.knownSites = &sites;
    window.headerMap = &headerMap;
    window.contigLength = static_cast<std::uint32_t>(kRef.size());
  }
  // A read at `pos` whose bases copy the reference along the CIGAR (inserted
  // bases are 'A'), with the letters of `changes` put in at their offsets.
  std::unique_ptr<BAMRead> read(int pos, const std::string& cigar, std::uint16_t flag = 0,
                                std::vector<std::pair<int, char>> changes = {}, std::vector<std::uint8_t> quals = {},
                                int matePos = -1, int insertSize = 0) {
    std::string seq;
    std::size_t r = static_cast<std::size_t>(pos);
    for (std::uint32_t op : bamtest::parseCigar(cigar)) {
      std::uint32_t n = op >> 4, code = op & 15;
      if (code == 0 || code == 7 || code == 8) seq += kRef.substr(r, n), r += n;
      else if (code == 1 || code == 4) seq += std::string(n, 'A');
      else if (code == 2 || code == 3) r += n;
    }
    for (auto [at, base] : changes) seq[static_cast<std::size_t>(at)] = base;
    auto b = bamtest::makeRecord("r", pos, cigar, seq, flag, {}, std::move(quals));
    b->mate_tid = matePos >= 0 ? 0 : -1;
    b->mate_pos = matePos;
    b->tlen = insertSize;
    return std::make_unique<BAMRead>(b.get(), &group, false, 0);
  }
};

std::vector<int> marked(const QualCalCounter& c, int event) {
  std::vector<int> at;
  for (int i = 0; i < c.bases(); ++i)
    if (c.marks(event)[static_cast<std::size_t>(i)]) at.push_back(i);
  return at;
}

}  // namespace

TEST(QualCalCounterTest, InsertionAndDeletionMarksByStrand) {
  Fixture f;
  QualCalCounter counter(f.table);
  ASSERT_TRUE(counter.countRead(*f.read(10, "5M1I5M"), f.window));
  EXPECT_EQ(marked(counter, kInsertion), std::vector<int>{4});
  ASSERT_TRUE(counter.countRead(*f.read(10, "5M1I5M", 0x10), f.window));
  EXPECT_EQ(marked(counter, kInsertion), std::vector<int>{6});
  ASSERT_TRUE(counter.countRead(*f.read(10, "5M2D5M"), f.window));
  EXPECT_EQ(marked(counter, kDeletion), std::vector<int>{4});
  ASSERT_TRUE(counter.countRead(*f.read(10, "5M2D5M", 0x10), f.window));
  EXPECT_EQ(marked(counter, kDeletion), std::vector<int>{5});
  // Mismatches against the reference, an N against a base included.
  ASSERT_TRUE(counter.countRead(*f.read(10, "10M", 0, {{2, 'N'}, {7, kRef[17] == 'A' ? 'C' : 'A'}}), f.window));
  EXPECT_EQ(marked(counter, kMismatch), (std::vector<int>{2, 7}));
}

TEST(QualCalCounterTest, ClippingSoftClipsLeadingDeletionsAndAdaptors) {
  Fixture f;
  ClippedRead clip;
  clipRead(*f.read(10, "3S5M2S"), 60, clip);
  EXPECT_EQ(clip.ops, (std::vector<std::uint8_t>{kOpSoftClip, kOpMatch, kOpSoftClip}));
  EXPECT_EQ(clip.start, 10u);
  EXPECT_EQ(clip.end, 15u);
  EXPECT_TRUE(clip.leftClipped && clip.rightClipped);
  EXPECT_EQ(clip.referenceStart, 7u);
  EXPECT_EQ(clip.referenceEnd, 18u);
  // A leading deletion is dropped and the start moves past it; it marks nothing.
  clipRead(*f.read(10, "2D6M"), 60, clip);
  EXPECT_EQ(clip.ops, std::vector<std::uint8_t>{kOpMatch});
  EXPECT_EQ(clip.start, 12u);
  // A forward pair read past the fragment's end (insert size 6) ends there.
  clipRead(*f.read(10, "10M", 0x1 | 0x20, {}, {}, 12, 6), 60, clip);
  EXPECT_EQ(clip.end, 16u);
  EXPECT_EQ(clip.length, 6);
  EXPECT_TRUE(clip.rightClipped);
  // A reverse one starts at its mate's start, the bases before it cut.
  clipRead(*f.read(10, "10M", 0x1 | 0x10, {}, {}, 13, -6), 60, clip);
  EXPECT_EQ(clip.start, 13u);
  EXPECT_EQ(clip.leftCut, 3);
  EXPECT_EQ(clip.length, 7);
  // Leading and trailing insertions widen the reference window.
  clipRead(*f.read(10, "2I6M3I"), 60, clip);
  EXPECT_EQ(clip.referenceStart, 5u);
  EXPECT_EQ(clip.referenceEnd, 22u);
  clipRead(*f.read(10, "4M5N4M"), 60, clip);
  EXPECT_TRUE(clip.hasGap);
}

TEST(QualCalCounterTest, SkippedBasesAndReadsThatAreNotCounted) {
  Fixture f;
  QualCalCounter counter(f.table);
  // Known site over reference 12..14: bases 2 and 3 of a read at 10; base 0
  // has quality 5; base 5 is an N. Only the other 6 bases are observed.
  f.sites.emplace_back(2, 4);
  f.window.siteOrigin = 10;
  std::vector<std::uint8_t> quals(10, 30);
  quals[0] = 5;
  ASSERT_TRUE(counter.countRead(*f.read(10, "10M", 0, {{5, 'N'}}, quals), f.window));
  const QCalDataUnit* block = f.table.counts[0].get();
  EXPECT_EQ(block[f.table.eventStart(kMismatch)].observations, 6u);
  EXPECT_EQ(block[f.table.eventStart(kInsertion)].observations, 6u);
  f.sites.clear();

  // A mismatch near the contig's end: the base alignment quality would need
  // reference past it, so the read is not counted; without one it is.
  EXPECT_FALSE(counter.countRead(*f.read(50, "10M", 0, {{3, kRef[53] == 'A' ? 'C' : 'A'}}), f.window));
  EXPECT_TRUE(counter.countRead(*f.read(50, "10M"), f.window));
  // No read group slot, a gapped read, one aligned base with an error.
  f.headerMap[0] = -1;
  EXPECT_FALSE(counter.countRead(*f.read(10, "10M"), f.window));
  f.headerMap[0] = 0;
  EXPECT_FALSE(counter.countRead(*f.read(10, "4M5N4M"), f.window));
  EXPECT_FALSE(counter.countRead(*f.read(10, "1M", 0, {{0, kRef[10] == 'A' ? 'C' : 'A'}}), f.window));
}

TEST(QualCalCounterTest, AMismatchOfAWellPlacedReadStaysOnItsBase) {
  Fixture f;
  QualCalCounter counter(f.table);
  // A mismatch in the middle of a well-placed read stays on its base.
  ASSERT_TRUE(counter.countRead(*f.read(10, "20M", 0, {{10, kRef[20] == 'A' ? 'C' : 'A'}}), f.window));
  for (int i = 0; i < counter.bases(); ++i)
    EXPECT_EQ(counter.errors(kMismatch)[static_cast<std::size_t>(i)], i == 10 ? 1.0 : 0.0) << i;
}
