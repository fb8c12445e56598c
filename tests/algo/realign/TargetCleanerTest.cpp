// TargetCleanerTest.cpp: one target's reads cleaned in process: reads that
// show a deletion as mismatches move onto it; reads of an excluded platform,
// targets of every read group excluded and targets of 20000 reads stay as
// they are; every read reaches the mate fixer once; a full buffer stops
// realignment near it.
#include "algo/realign/TargetCleaner.h"

#include <gtest/gtest.h>

#include <list>
#include <map>

#include "algo/realign/RealignMateFixer.h"
#include "algo/realign/RealignTargets.h"
#include "algo/realign/RealignTestReads.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/ref/FAHandle.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

using namespace realign;
using namespace realigntest;

namespace {

// A reference of random bases with a 2-base deletion at 1000 on the sample's
// haplotype; reads drawn from the haplotype.
struct Target {
  TempDir dir{"target_cleaner"};
  std::string ref;
  std::unique_ptr<FAHandle> fa;
  ReadGroup illumina, ion;
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<BamRecordPtr> written;
  RealignMateFixer fixer;

  explicit Target(std::int32_t maxBuffered = 150000, std::int32_t maxIsize = 3000)
      : fixer([this](bam1_t* b) { written.emplace_back(cloneBamRecord(b)); }, maxIsize, 200, maxBuffered) {
    unsigned seed = 3;
    for (int i = 0; i < 3000; ++i) {
      seed = seed * 1103515245u + 12345u;
      ref.push_back("ACGT"[(seed >> 16) & 3]);
    }
    const std::string path = dir.write("ref.fa", ">chr1\n" + ref + "\n");
    commandOutput("samtools faidx '" + path + "'");
    fa = std::make_unique<FAHandle>(path);
    illumina.platform = "ILLUMINA";
    ion.platform = "IONTORRENT";
    fixer.reset(0, 0, 100000);
  }
  std::string hap(int from, int n) const {
    std::string h = ref.substr(0, 1000) + ref.substr(1002);
    return h.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(n));
  }
  // Gapped reads across the deletion and reads that end 6 bases past it,
  // aligned without it.
  void addReads(int gapped, int ungapped, ReadGroup* group) {
    for (int k = 0; k < gapped; ++k) {
      reads.push_back(makeRead({.name = "g" + std::to_string(reads.size()), .pos = 940 + k,
                                .cigar = std::to_string(60 - k) + "M2D" + std::to_string(40 + k) + "M",
                                .seq = hap(940 + k, 100)}));
      reads.back()->readGroup = group;
    }
    for (int k = 0; k < ungapped; ++k) {
      reads.push_back(makeRead({.name = "u" + std::to_string(reads.size()), .pos = 906 + k, .cigar = "100M",
                                .seq = hap(906 + k, 100)}));
      reads.back()->readGroup = group;
    }
  }
  // Reads at `pos` handed to the fixer as reads that passed by no target.
  void passBy(int pos, int count) {
    for (int k = 0; k < count; ++k)
      fixer.addRead(std::make_unique<MateFixEntry>(makeRecord({.name = "p" + std::to_string(k), .pos = pos + k,
                                                                .seq = ref.substr(pos + k, 10)}),
                                                   false),
                    true);
  }
  std::size_t clean(const CleanerSettings& settings) {
    std::list<Read*> list;
    std::vector<Read*> sorted;
    for (auto& r : reads) sorted.push_back(r.get());
    std::stable_sort(sorted.begin(), sorted.end(), [](Read* a, Read* b) { return a->pos < b->pos; });
    list.assign(sorted.begin(), sorted.end());
    TargetCleaner cleaner(settings, fixer);
    cleaner.setSources(fa.get(), "chr1", nullptr);
    TargetEvent target(1000, 1000, 1100, TargetEvent::kIndel);
    target.stop = 1001;
    Read* last = nullptr;
    cleaner.separateReadsToClean(target, list, last);
    fixer.flush();
    std::size_t moved = 0;
    for (const auto& b : written) moved += findAuxTag(b.get(), "OC") != nullptr;
    return moved;
  }
};

}  // namespace

TEST(TargetCleanerTest, MismatchedReadsMoveOntoTheDeletion) {
  Target t;
  t.addReads(10, 6, &t.illumina);
  // The deletion, left-aligned; gapped reads move with it when it shifts.
  int d = 1000;
  while (t.ref[d - 1] == t.ref[d + 1]) --d;
  EXPECT_EQ(t.clean(CleanerSettings{}), d == 1000 ? 6u : 16u);
  ASSERT_EQ(t.written.size(), 16u);
  for (const auto& b : t.written) {
    const int lead = d - b->pos;
    EXPECT_EQ(cigarText(b.get()), std::to_string(lead) + "M2D" + std::to_string(100 - lead) + "M");
    EXPECT_EQ(b->mapq, bamName(b.get())[0] == 'u' || d != 1000 ? 70 : 60);
  }
  for (std::size_t i = 1; i < t.written.size(); ++i) EXPECT_LE(t.written[i - 1]->pos, t.written[i]->pos);
}

TEST(TargetCleanerTest, ExcludedPlatformsAndLargeTargetsStay) {
  {
    SCOPED_TRACE("a read group of an excluded platform");
    Target t;
    t.addReads(10, 6, &t.ion);
    CleanerSettings s;
    s.someGroupsExcluded = true;
    EXPECT_EQ(t.clean(s), 0u);
    EXPECT_EQ(t.written.size(), 16u);
  }
  {
    SCOPED_TRACE("every read group excluded");
    Target t;
    t.addReads(10, 6, &t.illumina);
    CleanerSettings s;
    s.allGroupsExcluded = true;
    EXPECT_EQ(t.clean(s), 0u);
    EXPECT_EQ(t.written.size(), 16u);
  }
  {
    SCOPED_TRACE("20000 reads: written unchanged, the rest left on the list");
    Target t;
    t.addReads(10, 6, &t.illumina);
    for (int k = 0; k < 19990; ++k) {
      t.reads.push_back(makeRead({.name = "f" + std::to_string(k), .pos = 950, .cigar = "100M",
                                  .seq = t.ref.substr(950, 100)}));
      t.reads.back()->readGroup = &t.illumina;
    }
    EXPECT_EQ(t.clean(CleanerSettings{}), 0u);
    EXPECT_EQ(t.written.size(), 20000u);
  }
}

// After a full flush nothing within the reach of a move (200 bases, above a
// smaller mate-fixer reach) is realigned, so that no read passes the reads
// written; the target is named in a warning.
TEST(TargetCleanerTest, FullBufferStopsRealignmentWithAWarning) {
  Target t(2, 100);
  t.addReads(10, 6, &t.illumina);
  t.passBy(800, 3);  // the third flushes the first two
  ASSERT_EQ(t.fixer.lastFullFlushPos(), 801);
  CleanerSettings s;
  s.maxIsize = 100;
  testing::internal::CaptureStderr();
  const std::size_t moved = t.clean(s);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(t.written.size(), 19u);
  EXPECT_NE(err.find("Warning: Realigner: the read buffer filled up and was written out at chr1:802; the target "
                     "at chr1:1001-1001 is not realigned\n"),
            std::string::npos)
      << err;
}
