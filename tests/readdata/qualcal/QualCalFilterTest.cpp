// QualCalFilterTest.cpp: the recalibration filter's parameters, and the
// transform that applies tables (here a fake one) or OQ qualities to reads.
#include "readdata/qualcal/QualCalFilter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/bam/BamTestUtil.h"
#include "readdata/header/HeaderTestUtil.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/qualcal/QualCalTable.h"
#include "readdata/qualcal/QualTransform.h"
#include "readdata/reads/BAMRead.h"

using namespace bamtest;

namespace {

// Outcome of one setOptions call. The filter is kept whether or not the options were accepted, so
// a test can go on to read flags() or call configure() on it.
struct Parsed {
  bool ok;
  std::string err;
  std::unique_ptr<QualCalFilter> filter;
};

// Runs setOptions on a fresh filter with stderr captured, so err holds exactly what that call
// printed. Captures cannot nest: don't call this while a test has its own capture open.
Parsed parse(const char* params) {
  Parsed p{false, "", std::make_unique<QualCalFilter>()};
  testing::internal::CaptureStderr();
  p.ok = p.filter->setOptions(params);
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

// A table that knows read groups "a" and "b" and adds 1 to every quality
// (and BI/BD character) it is given; it records what it was configured with.
class FakeTable : public QualCalTable {
 public:
  void setQuantizationLevels(const std::vector<int>& levels) override { levels_ = levels; }
  void setRoundingDown(bool roundingDown) override { roundingDown_ = roundingDown; }
  void setPrior(double prior) override { prior_ = prior; }
  void setMinQual(int minQual) override { minQual_ = minQual; }
  void init(bool) override {}
  void delayed_init(thread_coop*) override {}
  // Returns 0 for a, 1 for b and -1 for a group this table does not serve. A null platform is
  // accepted, so b maps to 1 without a platform but to -1 with nanopore. Group c gets -1 whatever
  // its platform.
  int mapReadGroup(const char* id, const char* platform) override {
    std::string s = id;
    if (s != "a" && s != "b") return -1;
    if (platform && std::string(platform) == "nanopore") return -1;
    return s == "a" ? 0 : 1;
  }
  int recalibrateRead(Read& read, std::uint8_t* quals, char* ins, char* del,
                      const QualReadGroupEntry& entry) const override {
    // quals holds plain numbers, ins and del hold characters, and either of those two may be null.
    // One step up shows in each: 20 becomes 21, N becomes O.
    for (int i = 0; i < read.len; ++i) {
      ++quals[i];
      if (ins) ++ins[i];
      if (del) ++del[i];
    }
    return 1;
  }
  // Public so that tests can compare them directly. The starting values double as markers: a
  // prior_ still at -1 means setPrior was not called.
  std::vector<int> levels_;
  bool roundingDown_ = false;
  double prior_ = -1;
  int minQual_ = 6;
};

// A header set of read groups a, b (platform nanopore) and c (no platform).
struct Header {
  // Declared before set, which is built from a raw pointer to it, so that set is destroyed first.
  std::unique_ptr<BAMHandle> handle;
  std::unique_ptr<InputHeaderSet> set;
  Header() {
    handle = headertest::handleWithHeader("in.bam",
                                          "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n"
                                          "@RG\tID:a\tSM:x\tPL:ILLUMINA\n@RG\tID:b\tSM:x\tPL:nanopore\n"
                                          "@RG\tID:c\tSM:x\n");
    std::vector<BAMHandle*> inputs{handle.get()};
    set = std::make_unique<InputHeaderSet>(inputs, std::vector<const ReadHeaderModifier*>{});
  }
  // Index follows the @RG order: 0 is a, 1 is b, 2 is c, with no range check. The group stays
  // owned by set, so the Header has to outlive its use.
  ReadGroup* group(int i) { return const_cast<ReadGroup*>(&set->readGroups()[static_cast<std::size_t>(i)]); }
};

// Builds a four-base read with qualities 20 to 23, the baseline for the expected values below. aux
// takes ready-encoded tag bytes, several of them joined with concat.
std::unique_ptr<Read> readOf(ReadGroup* group, std::vector<std::uint8_t> aux = {}, bool indel = false) {
  auto b = makeRecord("r", 10, "4M", "ACGT", 0, std::move(aux), {20, 21, 22, 23});
  return std::make_unique<BAMRead>(b.get(), group, indel, 0);
}

// Writes the read out to a BAM record and lists the tags found there. The order is fixed as BI,
// BD, OQ, whatever their order in the record, and each entry ends in a space.
std::string tags(Read& read) {
  std::unique_ptr<bam1_t, void (*)(bam1_t*)> b(newBamRecord(), freeBamRecord);
  read.toBam(b.get());
  std::string out;
  for (const char* tag : {"BI", "BD", "OQ"}) {
    const std::uint8_t* t = findAuxTag(b.get(), tag);
    if (t) out += std::string(tag) + ":" + auxToString(t) + " ";
  }
  return out;
}

std::vector<int> quals(Read& read) { return std::vector<int>(read.getQuals(), read.getQuals() + read.len); }

}  // namespace

TEST(QualCalFilterTest, ParametersAndTheirErrors) {
  Parsed full = parse("table=t.table,prior=20.5,min_qual=8,levels=10/20/30,rounding_down=false,keep_oq=true,indel=false");
  ASSERT_TRUE(full.ok) << full.err;
  EXPECT_EQ(full.filter->table(), "t.table");
  // Only the indel and OQ choices show up as flags; the remaining options reach the table through
  // configure.
  EXPECT_EQ(full.filter->flags(), QualCalFilter::kNoIndel | QualCalFilter::kKeepOq);
  FakeTable table;
  full.filter->configure(table);
  EXPECT_EQ(table.levels_, (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(table.prior_, 20.5);
  EXPECT_EQ(table.minQual_, 8);
  EXPECT_FALSE(table.roundingDown_);
  // Options not given leave the table's own defaults.
  FakeTable untouched;
  // Set to the opposite of the fake's default, so a configure that passed on false would be
  // noticed.
  untouched.roundingDown_ = true;
  parse("table=t").filter->configure(untouched);
  EXPECT_TRUE(untouched.roundingDown_);
  EXPECT_EQ(untouched.prior_, -1);

  Parsed restore = parse("use_oq=true,remove_oq=false");
  ASSERT_TRUE(restore.ok) << restore.err;
  // kRemoveBiBd is set without being asked for, while remove_oq=false keeps kRemoveOq out.
  EXPECT_EQ(restore.filter->flags(), QualCalFilter::kUseOq | QualCalFilter::kRemoveBiBd);
  struct Case {
    const char* params;
    const char* message;
  };
  const Case bad[] = {
      {"table=t,use_oq=true", "QualCalFilter: table and use_oq cannot be used together\n"},
      {"prior=3", "QualCalFilter: missing param table\n"},
      {"table=t,remove_oq=true", "QualCalFilter: remove_oq should be used with use_oq=true\n"},
      {"table=t,levels=10/20/-1", "Error: QualCalFilter: levels val -1 is out of range [0, 255]\n"},
      {"table=t,indel=maybe", "QualCalFilter: Unknown indel val maybe\n"},
      {"table=t,color=red", "QualCalFilter: Unknown param color\n"},
  };
  for (const Case& c : bad) {
    Parsed p = parse(c.params);
    EXPECT_FALSE(p.ok) << c.params;
    EXPECT_EQ(p.err, c.message);
  }
  // Null parameters are accepted, although a non-null string without a table, such as prior=3, is
  // refused.
  EXPECT_TRUE(parse(nullptr).ok);
}

TEST(QualCalFilterTest, TransformRecalibratesTheReadGroupsOfItsTable) {
  Header h;
  FakeTable table;
  QualTransform t(h.set.get());
  testing::internal::CaptureStderr();
  // The two lists run in parallel, one flags value per table. The whole output is compared below,
  // so c must be passed over without a warning.
  t.setTables({&table}, {0});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: read group b has an unknown platform nanopore, quality correction will not be applied\n");
  EXPECT_EQ(t.readGroupEntries()[0].tableIndex, 0);
  EXPECT_EQ(t.readGroupEntries()[1].tableIndex, -1);
  EXPECT_EQ(t.readGroupEntries()[2].tableIndex, -1);  // no platform: never recalibrated
  EXPECT_TRUE(t.wantsIndelQuals(h.group(0)));
  EXPECT_FALSE(t.wantsIndelQuals(h.group(2)));
  EXPECT_FALSE(t.wantsIndelQuals(nullptr));

  std::unique_ptr<Read> read = readOf(h.group(0), {}, true);
  // apply takes ownership and may return a different object, so this pointer serves only for
  // comparing addresses.
  Read* before = read.get();
  read = t.apply(std::move(read));
  EXPECT_EQ(read.get(), before);  // changed in place
  EXPECT_EQ(quals(*read), (std::vector<int>{21, 22, 23, 24}));
  // The fake adds one to each character, so it was handed N, which is quality 45 with the offset
  // of 33.
  EXPECT_EQ(tags(*read), "BI:OOOO BD:OOOO ");
  std::unique_ptr<Read> other = t.apply(readOf(h.group(1)));
  EXPECT_EQ(quals(*other), (std::vector<int>{20, 21, 22, 23}));

  // keep_oq: a new read with the old qualities in OQ; an OQ already there stays.
  QualTransform keep(h.set.get());
  keep.setTables({&table}, {QualCalFilter::kKeepOq | QualCalFilter::kNoIndel});
  EXPECT_FALSE(keep.wantsIndelQuals(h.group(0)));
  std::unique_ptr<Read> kept = keep.apply(readOf(h.group(0)));
  EXPECT_EQ(quals(*kept), (std::vector<int>{21, 22, 23, 24}));
  // The qualities from before recalibration plus 33: 20 gives 53, the character 5, and 23 gives 8.
  EXPECT_EQ(tags(*kept), "OQ:5678 ");
  std::unique_ptr<Read> earlier = readOf(h.group(0), auxZ("OQ", "!!!!"));
  before = earlier.get();
  earlier = keep.apply(std::move(earlier));
  EXPECT_EQ(earlier.get(), before);
  EXPECT_EQ(tags(*earlier), "OQ:!!!! ");
  EXPECT_EQ(quals(*earlier), (std::vector<int>{21, 22, 23, 24}));
}

TEST(QualCalFilterTest, TransformRestoresOqQualities) {
  Header h;
  // A null table with flags makes a transform that only restores. Each call returns a new one, so
  // no warning state carries over between checks.
  auto restorer = [&](std::int32_t flags) {
    auto t = std::make_unique<QualTransform>(h.set.get());
    t->setTables({nullptr}, {flags});
    return t;
  };
  const std::int32_t useOq = QualCalFilter::kUseOq | QualCalFilter::kRemoveBiBd | QualCalFilter::kRemoveOq;
  std::vector<std::uint8_t> aux = concat({auxZ("BI", "IIII"), auxZ("OQ", "+,-."), auxZ("BD", "JJJJ")});
  std::unique_ptr<Read> read = restorer(useOq)->apply(readOf(h.group(2), aux));
  // The OQ characters less 33: + is 43 and gives 10, the full stop is 46 and gives 13. Group c has
  // no platform, which does not prevent restoring.
  EXPECT_EQ(quals(*read), (std::vector<int>{10, 11, 12, 13}));
  EXPECT_EQ(tags(*read), "");
  read = restorer(QualCalFilter::kUseOq)->apply(readOf(h.group(2), aux));
  EXPECT_EQ(tags(*read), "BI:IIII BD:JJJJ OQ:+,-. ");
  EXPECT_EQ(std::string(read->getInsQuals(), 4), "IIII");  // kept BI: a read with indel qualities
  // No OQ: unchanged. An OQ of the wrong length: unchanged, with one warning.
  std::unique_ptr<Read> none = readOf(h.group(2));
  Read* before = none.get();
  EXPECT_EQ(restorer(useOq)->apply(std::move(none)).get(), before);
  // One transform is kept for all three reads, because the single warning is counted across its
  // calls. The OQ has three characters for four bases.
  auto t = restorer(useOq);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<Read> shortOq = t->apply(readOf(h.group(2), auxZ("OQ", "+,-")));
    EXPECT_EQ(quals(*shortOq), (std::vector<int>{20, 21, 22, 23}));
    EXPECT_EQ(tags(*shortOq), "OQ:+,- ");
  }
  std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warning.rfind("Warning: read r has an OQ field", 0), 0u) << warning;
  EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1);
}

TEST(QualCalFilterTest, OneReadGroupInTwoTablesIsAConflict) {
  Header h;
  FakeTable one, two;
  QualTransform t(h.set.get());
  testing::internal::CaptureStderr();
  try {
    t.setTables({&one, &two}, {0, 0});
    ADD_FAILURE() << "no conflict";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Conflicting QualCal tables");
  }
  // Searched for rather than compared whole, since setTables may print other lines too, such as
  // the platform warning for b.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: read group a is in more than one QualCal tables\n"),
            std::string::npos);
}
