// AlignQualBaseTest.cpp: the counting tables: the empirical-quality estimate,
// the geometry, read-group registration, accumulation and merging.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "algo/qcal/AlignQualBase.h"
#include "algo/qcal/QualCovariates.h"

TEST(AlignQualBaseTest, EmpiricalQualityEstimates) {
  struct Case { std::uint64_t observations; double errors; double reported; double expected; };
  const Case cases[] = {
      {0, 0, 30, 30},        {10000, 100, 30, 26},  {10000, 100, 40, 34},
      {1000000, 1000, 40, 31}, {5, 0, 45, 45},
      // A prior far above every estimate still ranks them: the nearest wins
      // unless the counts say otherwise (this was 0 whatever the counts).
      {0, 0, 93, 60},          {10000, 5000, 93, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(estimateEmpiricalQuality(c.observations, 93, c.reported, c.errors), c.expected)
        << c.observations << " " << c.errors << " " << c.reported;
  EXPECT_EQ(estimateEmpiricalQuality(0, 20, 30, 0), 20);  // capped at the maximum quality
  // Counts beyond 2^31 - 2 are scaled down, and a corrupt error count above
  // the observations still gives a quality.
  EXPECT_EQ(estimateEmpiricalQuality(100000000000ull, 93, 30, 100000000), 30);
  double corrupt = estimateEmpiricalQuality(10, 93, 30, 1e30);
  EXPECT_TRUE(corrupt >= 0 && corrupt <= 60);
}

TEST(AlignQualBaseTest, DefaultGeometryAndASmallCycleLimit) {
  AlignQualBase t;
  EXPECT_EQ(t.qualityCount, 94);
  EXPECT_EQ(t.mismatchContextSlots, 1598);
  EXPECT_EQ(t.indelContextSlots, 6110);
  EXPECT_EQ(t.cycleSlots, 94188);
  EXPECT_EQ(t.eventCells[0], 95881);
  EXPECT_EQ(t.eventCells[1], 100393);
  EXPECT_EQ(t.cellsPerReadGroup, 296667);
  t.setMaximumCycle(1);
  EXPECT_EQ(t.cycleSlots, 4 * 94);
  // Cycle 1, cycle -1 and their reverse-strand readings: keys 2 and 0.
  EXPECT_EQ(t.cycleKeyTable, (std::vector<std::int32_t>{2, 2, 0, 0}));
  EXPECT_EQ(t.cycleCell(kMismatch, 0, 3) - t.cycleCell(kMismatch, 0, 0), 3);
  EXPECT_EQ(t.cycleCell(kMismatch, 1, 0) - t.cycleCell(kMismatch, 0, 0), 4);
}

TEST(AlignQualBaseTest, ReadGroupsByPlatformUnitIdOrNotAtAll) {
  AlignQualBase t;
  t.addReadGroup("a", "unit1", "illumina");
  t.addReadGroup("b", "unit1", "ILLUMINA");  // same platform unit: same slot
  t.addReadGroup("c", nullptr, "SOLiD");     // warned about, never counted
  t.addReadGroup("d", "unit9", "PacBio");    // by ID alone
  ASSERT_EQ(t.slotCount(), 3);
  EXPECT_EQ(t.getRGId("a", "unit1", "illumina"), 0);
  EXPECT_EQ(t.getRGId("b", "unit1", "ILLUMINA"), 0);
  EXPECT_EQ(t.readGroupAliases.at("PUunit1"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(t.readGroups[1].platform, -1);
  EXPECT_EQ(t.getRGId("c", nullptr, "SOLiD"), 1);
  EXPECT_EQ(t.getRGId("d", "unit9", "PacBio"), 2);
  EXPECT_EQ(t.readGroups[2].key, "d");
  EXPECT_EQ(t.getRGId("e", nullptr, "ILLUMINA"), -1);
}

TEST(AlignQualBaseTest, AccumulateSpreadsErrorsAndKeepsHighKeysInTheTotalOnly) {
  AlignQualBase t;
  t.addReadGroup("a", nullptr, "ILLUMINA");
  QCalDataUnit* block = t.blockFor(0);
  const std::uint8_t quals[] = {30, 30, 30, 94};
  const std::uint8_t skip[] = {0, 0, 0, 0};
  const std::int32_t cycles[] = {501, 502, 503, 504};
  const std::int32_t contexts[] = {16, 4, 9, 14};
  const double errors[] = {1.0 / 3, 1.0 / 3, 1.0 / 3, 0.5};
  t.accumulate(quals, 4, skip, block + t.eventStart(kMismatch), kMismatch, cycles, contexts, errors);
  EXPECT_EQ(block[0].observations, 4u);
  EXPECT_EQ(block[0].errors, static_cast<std::uint64_t>(std::rint(1.5 * kErrorScale)));  // one sum, rounded once
  EXPECT_EQ(block[t.qualityCell(kMismatch, 30)].observations, 3u);
  EXPECT_EQ(block[t.qualityCell(kMismatch, 30)].errors, 3u * 5592405u);
  EXPECT_EQ(block[t.contextCell(kMismatch, 30, 4)].errors, 5592405u);
  EXPECT_EQ(block[t.cycleCell(kMismatch, 30, 503)].observations, 1u);
  std::uint64_t keyed = 0;
  for (int q = 0; q < t.qualityCount; ++q) keyed += block[t.qualityCell(kMismatch, q)].observations;
  EXPECT_EQ(keyed, 3u);
}

TEST(AlignQualBaseTest, ThreadTablesMergeByAdoptionOrAddition) {
  AlignQualBase main;
  main.addReadGroup("a", nullptr, "ILLUMINA");
  main.addReadGroup("b", nullptr, "ILLUMINA");
  main.args.indels_context_size = 4;
  main.initTables();
  std::unique_ptr<AlignQualBase> one = AlignQualBase::layoutCopy(main);
  std::unique_ptr<AlignQualBase> two = AlignQualBase::layoutCopy(main);
  EXPECT_EQ(one->cellsPerReadGroup, main.cellsPerReadGroup);
  EXPECT_EQ(one->slotCount(), 2);
  one->blockFor(0)[5].observations = 3;
  two->blockFor(0)[5].observations = 4;
  two->blockFor(0)[5].errors = 7;
  main.mergeThreadTable(*one);
  main.mergeThreadTable(*two);
  EXPECT_EQ(main.counts[0][5].observations, 7u);
  EXPECT_EQ(main.counts[0][5].errors, 7u);
  EXPECT_FALSE(main.counts[1]);  // counted by no thread
  EXPECT_FALSE(one->counts[0]);
  AlignQualBase other;  // default context sizes: another layout
  other.addReadGroup("a", nullptr, "ILLUMINA");
  other.blockFor(0);
  EXPECT_THROW(main.mergeThreadTable(other), std::logic_error);
}
