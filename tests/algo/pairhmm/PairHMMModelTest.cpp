// PairHMMModelTest.cpp: the pair-HMM models: penalty tables, parameters, read preparation and row
// adjustment.
#include "algo/pairhmm/HaploModel.h"
#include "algo/pairhmm/IndelModel.h"
#include "algo/pairhmm/ReadMarks.h"
#include "algo/pairhmm/TumorNormalModel.h"

#include "algo/pairhmm/PairHMMTestUtil.h"
#include "readdata/header/ReadGroup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace phmmtest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Widens bytes to int so that a failed comparison prints numbers instead of characters, and so
// that the expected lists can be plain int vectors.
std::vector<int> ints(const std::vector<uint8_t>& v) { return std::vector<int>(v.begin(), v.end()); }

// NaN never equals itself, so rows that may hold it are checked entry by entry with std::isnan
// instead of being compared as whole vectors.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// The index is the homopolymer run length. Lengths up to 3 keep the starting penalty, and each
// further base takes one off: length 4 gives 44 and length 18 reaches 30, where the value stays.
// Starting from 2, lengths 4 and 5 would give 1 and 0 and are lifted to 30, while length 6 wraps
// to 255 and is kept as it is.
TEST(PairHMMModelTest, IndelGapPenaltiesFallByRunLengthWithTheCounterRule) {
  EXPECT_EQ(ints(pairhmm::IndelModel(45, 10).gapPenalties),
            (std::vector<int>{45, 45, 45, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 30}));
  // The 8-bit counter wraps below 0, and a wrapped value is 30 or more.
  EXPECT_EQ(ints(pairhmm::IndelModel(2, 10).gapPenalties),
            (std::vector<int>{2, 2, 2, 2, 30, 30, 255, 254, 253, 252, 251, 250, 249, 248, 247, 246, 245, 244, 243, 242}));
}

// The table is indexed by repeat count, 0 to 20, and its values stay between 10 and 40. A rate of
// zero or below gives an empty table, which switches the repeat penalty off. NaN does not count as
// such a rate: it gives a full table with 10 in each entry.
TEST(PairHMMModelTest, PcrGapTablesByRate) {
  EXPECT_TRUE(pairhmm::HaploModel::pcrGapTable(0).empty());
  EXPECT_TRUE(pairhmm::HaploModel::pcrGapTable(-1).empty());
  EXPECT_EQ(ints(pairhmm::HaploModel::pcrGapTable(1)),
            (std::vector<int>{40, 40, 39, 38, 37, 36, 34, 32, 28, 23, 17, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}));
  EXPECT_EQ(ints(pairhmm::HaploModel::pcrGapTable(2)),
            (std::vector<int>{40, 40, 40, 39, 39, 39, 38, 38, 37, 37, 36, 35, 34, 33, 32, 30, 28, 26, 23, 20, 17}));
  EXPECT_EQ(ints(pairhmm::HaploModel::pcrGapTable(3)),
            (std::vector<int>{40, 40, 40, 40, 39, 39, 39, 39, 39, 38, 38, 38, 37, 37, 37, 36, 36, 35, 34, 33, 33}));
  EXPECT_EQ(ints(pairhmm::HaploModel::pcrGapTable(kNaN)), std::vector<int>(21, 10));
}

TEST(PairHMMModelTest, TandemRepeatCounts) {
  struct Case {
    const char* bases;
    // Zero-based index of the base just before the gap. Copies of the unit are counted on both
    // sides of it, so every gap inside the T run of GTTTTTA gives 5, while a gap after the last T
    // sees only the single A.
    int after;
    int count;
  };
  const Case cases[] = {
      {"GTTTTTA", 0, 5}, {"GTTTTTA", 2, 5}, {"GTTTTTA", 4, 5}, {"GTTTTTA", 5, 1},
      {"ACACACAG", 1, 3},  // unit AC: two copies after, one ending at 1
      {"ACGT", 0, 1},      // no unit repeats: one copy of the next base
      {"AAAA", 2, 4},      // unit A: 1 copy fits after (too few), then whole-unit rule
      {"CAGCAGCAGT", 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bases) + " after " + std::to_string(c.after));
    EXPECT_EQ(pairhmm::HaploModel::tandemRepeatCount(c.bases, static_cast<int>(std::strlen(c.bases)), c.after), c.count);
  }
}

TEST(PairHMMModelTest, ParameterValuesAreCheckedOneByOne) {
  pairhmm::HaploModel m(0);
  // A value within a tiny distance of an integer is taken as that integer, and an unknown key is
  // ignored without turning the result false.
  EXPECT_TRUE(m.setParams({{"insQualCap", 40 + 1e-10}, {"unknownKey", 1}}));
  EXPECT_EQ(m.insQualCap, 40);

  struct Case {
    double value;
    const char* message;
  };
  // The integer test comes before the range test, which is why -0.4 is reported as not an integer
  // although it is also negative.
  const Case cases[] = {
      {40.5, "PairHMM param insQualCap value 40.500000 is not an integer\n"},
      {256, "PairHMM param insQualCap value 256.000000 is out of range\n"},
      {-0.4, "PairHMM param insQualCap value -0.400000 is not an integer\n"},
      {kNaN, "PairHMM param insQualCap value nan is not an integer\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    pairhmm::HaploModel h(0);
    CaptureStderr();
    // Keys after the bad one (in key order) still apply.
    EXPECT_FALSE(h.setParams({{"insQualCap", c.value}, {"mapQualCap", 50}, {"maxErrorsForRead", 3}}));
    EXPECT_EQ(GetCapturedStderr(), c.message);
    // A refused value leaves the field at its default of 255.
    EXPECT_EQ(h.insQualCap, 255);
    EXPECT_EQ(h.mapQualCap, 50);
    EXPECT_EQ(h.maxErrorsForRead, 3);
  }
  pairhmm::HaploModel h(0);
  CaptureStderr();
  EXPECT_FALSE(h.setParams({{"log10MismapRate", -INFINITY}, {"filterPoorlyModeledRead", 3e9},
                            {"constantGCP", -1}, {"maxErrorRatePerBase", kNaN}}));
  // The messages follow the order in which the model checks its parameters, which is neither the
  // order of the list above nor the alphabetical order of the keys. Reordering those checks
  // changes this text.
  EXPECT_EQ(GetCapturedStderr(),
            "PairHMM param constantGCP value -1.000000 is out of range\n"
            "PairHMM param log10MismapRate value -inf is out of range\n"
            "PairHMM param filterPoorlyModeledRead value 3000000000.000000 is out of range\n");
  EXPECT_EQ(h.log10MismapRate, -4.5);
  EXPECT_EQ(h.filterPoorlyModeledRead, 1);
  EXPECT_TRUE(std::isnan(h.maxErrorRatePerBase));  // NaN is taken
}

// The gap table is derived from the rate, so setting the rate must also replace the table,
// including emptying it when the rate goes back to 0.
TEST(PairHMMModelTest, PcrRateRebuildsTheTable) {
  pairhmm::HaploModel m(0);
  EXPECT_EQ(m.pcrErrorRate, 0);
  EXPECT_TRUE(m.pcrGapPenalties.empty());
  EXPECT_TRUE(m.setParams({{"pcrErrorRate", 1}}));
  EXPECT_EQ(m.pcrGapPenalties, pairhmm::HaploModel::pcrGapTable(1));
  EXPECT_TRUE(m.setParams({{"pcrErrorRate", 0}}));
  EXPECT_TRUE(m.pcrGapPenalties.empty());
  EXPECT_EQ(pairhmm::HaploModel(3).pcrGapPenalties, pairhmm::HaploModel::pcrGapTable(3));
}

TEST(PairHMMModelTest, TumorNormalParametersReachTheirModels) {
  pairhmm::TumorNormalModel tn(1, 0);
  // The two models start with different caps. A mapQualCap of 0 means no fixed cap, so the read's
  // own mapping quality is the limit.
  EXPECT_EQ(tn.normalModel.mapQualCap, 60);
  EXPECT_EQ(tn.tumorModel.mapQualCap, 0);
  // A key without a prefix goes to both models; "normal:" or "tumor:" limits it to one.
  EXPECT_TRUE(tn.setParams({{"mapQualCap", 0}}));
  EXPECT_EQ(tn.normalModel.mapQualCap, 0);
  EXPECT_TRUE(tn.setParams({{"normal:mapQualCap", 30}, {"tumor:baseQualThresh", 12}}));
  EXPECT_EQ(tn.normalModel.mapQualCap, 30);
  EXPECT_EQ(tn.tumorModel.mapQualCap, 0);
  EXPECT_EQ(tn.tumorModel.baseQualThresh, 12);
  EXPECT_EQ(tn.normalModel.baseQualThresh, 18);
  // Byte order decides: "normal:" < plain < "tumor:".
  EXPECT_TRUE(tn.setParams({{"normal:pcrErrorRate", 2}, {"pcrErrorRate", 1}, {"tumor:pcrErrorRate", 3}}));
  // The normal model gets 2 and then 1, the tumor model 1 and then 3: the last write wins.
  EXPECT_EQ(tn.normalModel.pcrErrorRate, 1);
  EXPECT_EQ(tn.tumorModel.pcrErrorRate, 3);
  // A failed tumor map leaves the normal model alone.
  CaptureStderr();
  EXPECT_FALSE(tn.setParams({{"insQualCap", 1.5}, {"normal:delQualCap", 20}}));
  // Ends the capture and drops the text; only the untouched normal model matters here.
  GetCapturedStderr();
  EXPECT_EQ(tn.normalModel.delQualCap, 255);
}

TEST(PairHMMModelTest, HaploModelCapsQualitiesAndPenalisesRepeats) {
  // Without BI/BD tags the read's indel qualities are the default 45.
  TestRead read("GTTTTTA", {40, 10, 17, 18, 50, 30, 30}, "", "", /*mapQual=*/45);
  pairhmm::HaploModel m(1);
  RecordingEngine engine;
  m.prepareRead(clipOf(read), engine, false);
  // The engine gets one call per read base, and each call carries the full read length.
  ASSERT_EQ(engine.calls.size(), 7u);
  // Capped by the mapping quality, then below 18 becomes 6.
  EXPECT_EQ(engine.column(&RecordingEngine::Call::qual), (std::vector<int>{40, 6, 6, 18, 45, 30, 30}));
  // Repeat count 5 after positions 0..4 (cap 36), 1 after 5 (cap 40), none at the end.
  EXPECT_EQ(engine.column(&RecordingEngine::Call::ins), (std::vector<int>{36, 36, 36, 36, 36, 40, 45}));
  EXPECT_EQ(engine.column(&RecordingEngine::Call::del), (std::vector<int>{36, 36, 36, 36, 36, 40, 45}));
  EXPECT_EQ(engine.column(&RecordingEngine::Call::gcp), std::vector<int>(7, 10));
  EXPECT_EQ(engine.column(&RecordingEngine::Call::len), std::vector<int>(7, 7));

  // Caps and the floor of 6 on the read's own texts; a mapQualCap replaces the read's.
  TestRead tagged("ACGT", {60, 60, 60, 60}, "!(IZ", "+5?I", 10);
  pairhmm::HaploModel capped(0);
  ASSERT_TRUE(capped.setParams({{"insQualCap", 40}, {"delQualCap", 20}, {"mapQualCap", 50}}));
  RecordingEngine e2;
  capped.prepareRead(clipOf(tagged), e2, false);
  // The cap of 50 stands in for the read's mapping quality of 10, which would have brought each
  // base down to 6.
  EXPECT_EQ(e2.column(&RecordingEngine::Call::qual), std::vector<int>(4, 50));
  // The texts are Phred+33. The insertion text reads 0, 7, 40, 57: 0 is raised to 6 and 57 is cut
  // to 40. The deletion text reads 10, 20, 30, 40 and is cut at 20.
  EXPECT_EQ(e2.column(&RecordingEngine::Call::ins), (std::vector<int>{6, 7, 40, 40}));
  EXPECT_EQ(e2.column(&RecordingEngine::Call::del), (std::vector<int>{10, 20, 20, 20}));
}

TEST(PairHMMModelTest, IndelModelUsesHomopolymerPenaltiesWithoutIndelTexts) {
  pairhmm::IndelModel m(45, 10);
  TestRead plain("AAAACG", {});
  RecordingEngine engine;
  engine.init(6, 10, m.passThrough(6));
  m.prepareRead(clipOf(plain), engine, false);
  // The four A's form a run of 4, so each gets table entry 4, which is 44; C and G are runs of 1
  // and keep 45.
  EXPECT_EQ(engine.column(&RecordingEngine::Call::ins), (std::vector<int>{44, 44, 44, 44, 45, 45}));
  EXPECT_EQ(engine.column(&RecordingEngine::Call::del), (std::vector<int>{44, 44, 44, 44, 45, 45}));
  EXPECT_EQ(engine.column(&RecordingEngine::Call::gcp), std::vector<int>(6, 10));

  TestRead tagged("AAAACG", {}, "ABCDEF", "FEDCBA");
  RecordingEngine e2;
  m.prepareRead(clipOf(tagged, 1, 5), e2, false);  // the texts from the clip's offset
  // Clip 1 to 5 excludes its end, so the insertion text used is BCDE, or 33 to 36. The A run has
  // no effect once the read has its own texts.
  EXPECT_EQ(e2.column(&RecordingEngine::Call::ins), (std::vector<int>{33, 34, 35, 36}));
  EXPECT_EQ(e2.column(&RecordingEngine::Call::del), (std::vector<int>{36, 35, 34, 33}));
  EXPECT_EQ(e2.column(&RecordingEngine::Call::qual), std::vector<int>(4, 30));
}

TEST(PairHMMModelTest, PrepareReadTraceLine) {
  // Qualities as the model received them (before any cap); the indel model
  // shows its homopolymer text in both columns.
  TestRead read("GATTTTACA", {30, 31, 32, 33, 34, 35, 36, 37, 38}, "", "", 10, "readA");
  CaptureStderr();
  RecordingEngine engine;
  pairhmm::HaploModel(0).prepareRead(clipOf(read, 1, 6), engine, true);
  pairhmm::IndelModel(45, 10).prepareRead(clipOf(read, 1, 6), engine, true);
  pairhmm::HaploModel(0).prepareRead(clipOf(read, 2, 2), engine, true);
  // Clip offset 1 prints as position 102. '@' is quality 31, 'N' is the default 45, and 'M' is 44
  // for the run of four T's. An empty clip prints an end one below its start and leaves the text
  // columns blank.
  EXPECT_EQ(GetCapturedStderr(),
            "readA\t102-106\tATTTT\t@ABCD\tNNNNN\tNNNNN\n"
            "readA\t102-106\tATTTT\t@ABCD\tNMMMM\tNMMMM\n"
            "readA\t103-102\t\t\t\t\n");
}

TEST(PairHMMModelTest, AdjustLikelihoodsFloorsAndMarksRows) {
  TestRead read40(std::string(40, 'A'), {});
  TestRead read60(std::string(60, 'A'), {});
  pairhmm::HaploModel m(0);
  // A 40-base clip may cost one error (-4): best -4.5 is poorly modelled.
  std::vector<double> row = {-4.5, -6};
  // The last argument is the index of the reference entry in the row, or -1 when there is none.
  m.adjustLikelihoods(clipOf(read40), row.data(), 2, -1);
  // The mark is a NaN in the row's first entry, so that entry's likelihood is lost. The others
  // stay usable.
  EXPECT_TRUE(pairhmm::isPoorlyModelledRead(row.data()));
  EXPECT_EQ(row[1], -6);
  // A 60-base clip may cost two (-8).
  row = {-4.5, -6};
  m.adjustLikelihoods(clipOf(read60), row.data(), 2, -1);
  EXPECT_EQ(row, (std::vector<double>{-4.5, -6}));
  pairhmm::HaploModel keep(0);
  ASSERT_TRUE(keep.setParams({{"filterPoorlyModeledRead", 0}}));
  row = {-4.5, -6};
  keep.adjustLikelihoods(clipOf(read40), row.data(), 2, -1);
  EXPECT_EQ(row[0], -4.5);

  // The floor comes from the best non-reference entry and applies to the
  // reference entry too; NaN entries stay.
  row = {-20, -10, kNaN, -30};
  keep.adjustLikelihoods(clipOf(read60), row.data(), 4, 0);
  // The floor is the best non-reference entry plus log10MismapRate: -10 - 4.5 = -14.5. It lifts
  // both -20 and -30.
  EXPECT_EQ(row[0], -14.5);
  EXPECT_EQ(row[1], -10);
  EXPECT_TRUE(std::isnan(row[2]));
  EXPECT_EQ(row[3], -14.5);
  // Marked: the best (-10) is below what 60 bases may cost (-8).
  row = {-20, -10, -30};
  m.adjustLikelihoods(clipOf(read60), row.data(), 3, 0);
  EXPECT_TRUE(std::isnan(row[0]));
  // Marking does not skip the floor: the entries after the first are still raised.
  EXPECT_EQ(row[2], -14.5);
  // The reference entry counts for the poorly-modelled test only.
  row = {-2, -9, -9};
  m.adjustLikelihoods(clipOf(read40), row.data(), 3, 0);
  // The reference's -2 is above the -4 allowed for 40 bases, so the row is not marked. The floor
  // is -9 - 4.5 = -13.5, which changes nothing.
  EXPECT_EQ(row, (std::vector<double>{-2, -9, -9}));
  row = {-2, -9, -9};
  m.adjustLikelihoods(clipOf(read40), row.data(), 3, -1);
  // With no reference entry, -2 is the best for the floor as well, so the floor is -6.5 and both
  // -9 entries rise to it.
  EXPECT_EQ(row, (std::vector<double>{-2, -6.5, -6.5}));
}

// The three reads differ only in their read group. Base quality 70 lies below mapping quality 80,
// so only the normal model's cap of 60 can lower it, and the recorded quality shows which model
// was used. A read without a group goes to the tumor model.
TEST(PairHMMModelTest, TumorNormalModelRoutesReadsBySample) {
  ReadGroup normal, tumor;
  normal.sampleIndex = 1;
  tumor.sampleIndex = 0;
  TestRead a("ACGT", {70, 70, 70, 70}, "", "", 80), b("ACGT", {70, 70, 70, 70}, "", "", 80), c(a);
  a.readGroup = &normal;
  b.readGroup = &tumor;
  c.readGroup = nullptr;
  pairhmm::TumorNormalModel tn(0, 1);
  for (auto [read, qual] : {std::pair{&a, 60}, {&b, 70}, {&c, 70}}) {
    RecordingEngine engine;
    tn.prepareRead(clipOf(*read), engine, false);
    EXPECT_EQ(engine.column(&RecordingEngine::Call::qual), std::vector<int>(4, qual));
  }
  // With the filter off for the tumor alone, the same hopeless row of -30 is marked for the normal
  // read and left as it is for the tumor read.
  ASSERT_TRUE(tn.setParams({{"tumor:filterPoorlyModeledRead", 0}}));
  std::vector<double> row = {-30};
  tn.adjustLikelihoods(clipOf(a), row.data(), 1, -1);
  EXPECT_TRUE(std::isnan(row[0]));
  row = {-30};
  tn.adjustLikelihoods(clipOf(b), row.data(), 1, -1);
  EXPECT_EQ(row[0], -30);
}
