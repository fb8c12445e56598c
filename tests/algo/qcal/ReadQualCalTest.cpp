// ReadQualCalTest.cpp: recalibrating reads with small hand-made tables: the
// read-group, quality, context and cycle levels, static quantization, the
// read-group and platform mapping, and lookup tables built on a pool.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/qcal/QCalDataUnit.h"
#include "algo/qcal/ReadQualCal.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/BAMRead.h"
#include "testutil/RunningPool.h"
#include "testutil/TempDir.h"

namespace {

// A table file with the given rows of RecalTable0, 1 and 2 (tab-separated,
// without newlines).
std::string tableText(const std::vector<std::string>& groups, const std::vector<std::string>& qualities,
                      const std::vector<std::string>& covariates) {
  std::string t = "#:KESTROVA_QCAL_TABLE.V1:5\n#:KESTROVA_QCAL_TABLE:2:3;\n"
                  "#:KESTROVA_QCAL_TABLE:Arguments:x\nArgument\tValue\n"
                  "mismatches_context_size\t2\nindels_context_size\t3\nmaximum_cycle_value\t500\n\n"
                  "#:KESTROVA_QCAL_TABLE:3:0\n#:KESTROVA_QCAL_TABLE:Quantized:x\nQualityScore\tCount\tQuantizedScore\n\n";
  auto table = [&](int columns, const char* name, const std::vector<std::string>& rows) {
    t += "#:KESTROVA_QCAL_TABLE:" + std::to_string(columns) + ":" + std::to_string(rows.size()) +
         "\n#:KESTROVA_QCAL_TABLE:" + name + ":\ncolumns\n";
    for (const std::string& r : rows) t += r + "\n";
    t += "\n";
  };
  table(6, "RecalTable0", groups);
  table(6, "RecalTable1", qualities);
  table(8, "RecalTable2", covariates);
  return t;
}

const std::vector<std::string> kGroupRows = {"rg\tM\t0\t30\t0\t0", "rg\tI\t0\t45\t0\t0", "rg\tD\t0\t45\t0\t0"};

struct Applied {
  std::vector<int> quals;
  std::string ins, del;
};

class Recalibration {
 public:
  explicit Recalibration(const std::string& text, const char* platform = "ILLUMINA") {
    table_ = std::make_unique<ReadQualCal>(dir_.write("t.table", text), false);
    platform_ = platform;
  }
  ReadQualCal& table() { return *table_; }
  void load(thread_coop* pool = nullptr) {
    table_->init(pool != nullptr);
    if (pool) table_->delayed_init(pool);
    group_.id = "rg";
    group_.index = 0;
    entry_.groupIndex = table_->mapReadGroup("rg", platform_);
  }
  Applied apply(const std::string& bases, std::vector<std::uint8_t> quals, std::uint16_t flag = 0,
                const std::string& id = "rg") {
    auto b = bamtest::makeRecord("r", 100, std::to_string(bases.size()) + "M", bases, flag, {}, quals);
    BAMRead read(b.get(), &group_, true, 0);
    QualReadGroupEntry entry = entry_;
    if (id != "rg") entry.groupIndex = table_->mapReadGroup(id.c_str(), platform_);
    auto* q = const_cast<std::uint8_t*>(read.getQuals());
    char* ins = const_cast<char*>(read.getInsQuals());
    char* del = const_cast<char*>(read.getDelQuals());
    table_->recalibrateRead(read, q, ins, del, entry);
    return {std::vector<int>(q, q + bases.size()), std::string(ins, bases.size()), std::string(del, bases.size())};
  }

 private:
  TempDir dir_;
  std::unique_ptr<ReadQualCal> table_;
  const char* platform_;
  ReadGroup group_;
  QualReadGroupEntry entry_;
};

int estimate(std::uint64_t observations, double errors, double prior) {
  return static_cast<int>(estimateEmpiricalQuality(observations, 93, prior, errors));
}

}  // namespace

TEST(ReadQualCalTest, EachLevelTakesTheOneAboveAsItsPrior) {
  // Quality 20 is off by a lot: its posterior around the read-group level 30.
  Recalibration r(tableText(kGroupRows, {"rg\t20\tM\t0\t10000\t100.00", "rg\t45\tI\t0\t10000\t10.00"}, {}));
  r.load();
  const int q20 = estimate(10000, 100, 30);
  EXPECT_EQ(q20, 26);
  Applied a = r.apply("ACGTACGTAC", {5, 6, 20, 30, 20, 2, 93, 20, 20, 20});
  // Below min_qual stays; a quality the table lacks gets the read-group level.
  EXPECT_EQ(a.quals, (std::vector<int>{5, 30, q20, 30, q20, 2, 30, q20, q20, q20}));
  // Insertion qualities had no BI: their 'N' texts are rewritten.
  EXPECT_EQ(a.ins, std::string(10, static_cast<char>(estimate(10000, 10, 45) + 33)));
  EXPECT_EQ(a.del, std::string(10, 'N'));  // a table of the read-group level only: 45
}

TEST(ReadQualCalTest, ContextAndCycleDeltasAddUp) {
  // Quality 20 at read-group level 30; its context "AC" and its cycle 2 are
  // worse than the quality as a whole.
  Recalibration r(tableText(kGroupRows, {"rg\t20\tM\t0\t10000\t100.00"},
                            {"rg\t20\tAC\tContext\tM\t0\t10000\t300.00", "rg\t20\t2\tCycle\tM\t0\t10000\t200.00",
                             "rg\t20\t9\tCycle\tM\t0\t10000\t100.00"}));
  r.load();
  const int q = estimate(10000, 100, 30);
  const double dx = estimate(10000, 300, q) - q, dy = estimate(10000, 200, q) - q;
  const double dy9 = estimate(10000, 100, q) - q;
  ASSERT_TRUE(dx < 0 && dy < 0 && dy9 < 0 && dx != dy);
  auto level = [](double v) { return static_cast<int>(std::lround(v)); };
  // Forward: base 1 has context AC and cycle 2, base 7 context AC alone,
  // base 8 cycle 9 alone, base 3 neither.
  const std::string bases = "ACGTCAACAA";
  Applied f = r.apply(bases, std::vector<std::uint8_t>(10, 20));
  EXPECT_EQ(f.quals[1], level(q + dx + dy));
  EXPECT_EQ(f.quals[7], level(q + dx));
  EXPECT_EQ(f.quals[8], level(q + dy9));
  EXPECT_EQ(f.quals[3], q);
  // A reverse read counts its cycles from its last base (cycle 2 is base 8,
  // cycle 9 base 1) and reads its contexts complemented (GT is AC).
  Applied rev = r.apply(bases, std::vector<std::uint8_t>(10, 20), 0x10);
  EXPECT_EQ(rev.quals[8], level(q + dy));
  EXPECT_EQ(rev.quals[1], level(q + dy9));
  EXPECT_EQ(rev.quals[2], level(q + dx));
  EXPECT_EQ(rev.quals[3], q);
}

TEST(ReadQualCalTest, WithoutCycleRowsEveryCycleUsesOneSlot) {
  Recalibration r(tableText(kGroupRows, {"rg\t20\tM\t0\t10000\t100.00"}, {"rg\t20\tAC\tContext\tM\t0\t10000\t300.00"}));
  r.load();
  EXPECT_EQ(r.table().cycleSlotCount(), 1);
  const int q = estimate(10000, 100, 30);
  Applied a = r.apply(std::string(400, 'A') + "C", std::vector<std::uint8_t>(401, 20));
  EXPECT_EQ(a.quals[400], estimate(10000, 300, q));
  EXPECT_EQ(a.quals[200], q);
}

TEST(ReadQualCalTest, APriorForMismatchesOnly) {
  Recalibration r(tableText({"rg\tM\t0\t30\t0\t0", "rg\tI\t0\t40\t0\t0"}, {}, {}));
  r.table().setPrior(20);
  r.load();
  Applied a = r.apply("ACGT", {30, 30, 30, 30});
  EXPECT_EQ(a.quals, (std::vector<int>{20, 20, 20, 20}));
  EXPECT_EQ(a.ins, std::string(4, static_cast<char>(40 + 33)));
}

TEST(ReadQualCalTest, StaticQuantizationLevels) {
  // One read group per reported quality 1..60; a base outside the (empty)
  // quality range gets its read-group level, quantized.
  std::vector<std::string> groups;
  for (int q = 1; q <= 60; ++q) groups.push_back("g" + std::to_string(q) + "\tM\t0\t" + std::to_string(q) + "\t0\t0");
  auto levelsOf = [&](const std::vector<int>& levels, bool roundingDown) {
    Recalibration r(tableText(groups, {}, {}));
    r.table().setQuantizationLevels(levels);
    r.table().setRoundingDown(roundingDown);
    r.load();
    std::vector<int> out(61, 0);
    for (int q = 1; q <= 60; ++q) out[q] = r.apply("A", {30}, 0, "g" + std::to_string(q)).quals[0];
    return out;
  };
  std::vector<int> nearest = levelsOf({10, 20, 30}, false), down = levelsOf({30, 10, 20}, true);
  std::vector<int> single = levelsOf({30}, false);
  for (int q = 1; q <= 60; ++q) {
    int n = q <= 6 ? q : q == 7 ? 6 : q <= 12 ? 10 : q <= 22 ? 20 : 30;
    int d = q <= 6 ? q : q <= 9 ? 6 : q <= 19 ? 10 : q <= 29 ? 20 : 30;
    EXPECT_EQ(nearest[q], n) << q;
    EXPECT_EQ(down[q], d) << q;
    EXPECT_EQ(single[q], q <= 5 ? q : 30) << q;
  }
}

TEST(ReadQualCalTest, ReadGroupsAndPlatformsThatAreNotRecalibrated) {
  Recalibration r(tableText(kGroupRows, {}, {}), "Illumina HiSeq");
  r.load();
  ReadQualCal& t = r.table();
  EXPECT_EQ(t.mapReadGroup("rg", nullptr), 0);
  EXPECT_EQ(t.mapReadGroup("other", nullptr), -1);
  EXPECT_EQ(t.mapReadGroup("other", "ILLUMINA"), -1);
  EXPECT_EQ(t.mapReadGroup("rg", "nanopore"), -1);
  EXPECT_EQ(t.mapReadGroup("rg", "SOLiD"), -1);  // would have no cycles
  EXPECT_EQ(t.mapReadGroup("rg", "Illumina HiSeq"), 0);
  EXPECT_EQ(r.apply("ACGT", {30, 30, 30, 30}, 0, "other").quals, (std::vector<int>{30, 30, 30, 30}));
  // A discrete-cycle read longer than the cycle limit is refused before any
  // quality changes.
  EXPECT_THROW(r.apply(std::string(501, 'A'), std::vector<std::uint8_t>(501, 20)), std::invalid_argument);
  TempDir dir;
  ReadQualCal plotForm(dir.write("p.table", tableText(kGroupRows, {}, {})), true);
  plotForm.init(false);
  EXPECT_EQ(plotForm.mapReadGroup("rg", nullptr), -1);
  ASSERT_NE(plotForm.parsed(), nullptr);
  EXPECT_EQ(plotForm.parsed()->readGroupTable.size(), 1u);
  ReadQualCal missing(dir.file("none.table"), false);
  testing::internal::CaptureStderr();
  EXPECT_THROW(missing.init(false), std::invalid_argument);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to open file"), std::string::npos);
}

TEST(ReadQualCalTest, LookupTablesBuiltOnAPoolRecalibrateAlike) {
  std::vector<std::string> groups = kGroupRows, qualities, covariates;
  for (int g = 0; g < 6; ++g) {
    std::string id = "x" + std::to_string(g);
    groups.push_back(id + "\tM\t0\t" + std::to_string(20 + g) + "\t0\t0");
    qualities.push_back(id + "\t25\tM\t0\t1000\t" + std::to_string(g) + ".00");
  }
  qualities.push_back("rg\t25\tM\t0\t1000\t5.00");
  covariates.push_back("rg\t25\t3\tCycle\tM\t0\t1000\t9.00");
  const std::string text = tableText(groups, qualities, covariates);
  Recalibration inline_(text), pooled(text);
  inline_.load();
  RunningPool pool(3);
  pooled.load(pool.get());
  for (const char* id : {"rg", "x0", "x3", "x5"}) {
    std::vector<std::uint8_t> quals = {25, 25, 25, 25, 7, 40};
    EXPECT_EQ(inline_.apply("ACGTAC", quals, 0, id).quals, pooled.apply("ACGTAC", quals, 0, id).quals) << id;
  }
}
