// DuplicateMarkingTest.cpp: the decision core of duplicate marking on small
// windows: which pair and fragment records survive, the tie rules, distant
// mates through score records, the per-library counters, optical duplicates
// and the reads mate fixing keeps out of marking.
#include "algo/dedup/DuplicateMarking.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "algo/dedup/DedupMetrics.h"
#include "algo/dedup/DedupTestReads.h"
#include "algo/dedup/MateInfoBase.h"

using namespace deduptest;

namespace {

// Score records by the looking read's name, start and first-of-pair bit.
class FakeMateInfo : public MateInfoBase {
 public:
  void add(const std::string& name, std::uint32_t pos, bool firstOfPair, ScoreInfo info) {
    records_[{name, pos, firstOfPair}] = info;
  }
  const ScoreInfo* lookup(const Read& read) const override {
    auto it = records_.find({read.name, read.pos, (read.flag & 0x40) != 0});
    return it == records_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::tuple<std::string, std::uint32_t, bool>, ScoreInfo> records_;
};

struct Window {
  TempDir dir{"dedup_marking"};
  std::unique_ptr<CachedBam> bam;
  ReadList reads;
  FakeMateInfo mates;
  DedupParams params;
  std::vector<std::int32_t> libraryOf{0};
  std::vector<LibraryCounters> counters{LibraryCounters()};
  std::vector<Histogram> histograms{DedupMetrics::newHistogram()};
  DuplicateReads duplicates;
  MateFixes fixes;

  explicit Window(const std::vector<std::string>& records) {
    bam = std::make_unique<CachedBam>(writeBam(dir, "in", records));
    reads = bam->reads("chr1", 0, 100000);
  }

  // The names (with ":1" or ":2" for first or second of pair) found duplicate.
  std::set<std::string> mark(WindowBounds bounds = {0, 0, 100000}, std::uint32_t mask = 0x904,
                             std::int32_t optical = -1, bool fixing = false) {
    duplicates.clear();
    markDuplicateGroups(params, mates, bounds, reads, mask, duplicates, libraryOf, counters, optical, histograms,
                        fixing ? &fixes : nullptr);
    std::set<std::string> names;
    for (const Read* r : duplicates)
      names.insert(std::string(r->name) + ((r->flag & 0x40) ? ":1" : (r->flag & 0x80) ? ":2" : ""));
    return names;
  }
  std::int64_t count(LibraryCounters::Name name) const { return counters[0].get(name); }
};

// A forward-reverse pair of 50-base reads: 5' ends at start and at mateStart + 49.
std::vector<std::string> pair(const std::string& name, int start, int mateStart, const std::string& qual = "",
                              const std::string& cigar = "50M") {
  const std::string q = qual.empty() ? "" : std::string(50, qual[0]);
  return {sam(name, 99, "chr1", start, cigar, "=", mateStart, "", q),
          sam(name, 147, "chr1", mateStart, "50M", "=", start, "", q)};
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(DuplicateMarkingTest, EmptyListTouchesNothing) {
  Window w({});
  EXPECT_TRUE(w.mark().empty());
  EXPECT_TRUE(w.counters[0].empty());
}

// Of two pairs with the same ends the one with the lower sum of qualities of
// 15 or more loses, both its reads; on equal sums the pair whose first end
// starts further right, then the later one.
TEST(DuplicateMarkingTest, PairWithLowerScoreOrLaterStartIsDuplicate) {
  // Qualities '4' (19) count, '.' (13) do not: a pair of 13s scores 0.
  Window scores(join({pair("low", 1001, 1201, "4"), pair("high", 1001, 1201, "5"), pair("none", 1001, 1201, ".")}));
  EXPECT_EQ(scores.mark(), (std::set<std::string>{"low:1", "low:2", "none:1", "none:2"}));
  EXPECT_EQ(scores.count(LibraryCounters::kReads), 6);
  EXPECT_EQ(scores.count(LibraryCounters::kPaired), 6);

  // "clipped" starts 5 bases right of "plain" with 5 clipped bases: one 5' end.
  Window starts(join({pair("plain", 1001, 1201), pair("clipped", 1006, 1201, "", "5S45M")}));
  EXPECT_EQ(starts.mark(), (std::set<std::string>{"clipped:1", "clipped:2"}));
  starts.params.clip = 0;  // aligned starts: two molecules
  EXPECT_TRUE(starts.mark().empty());

  Window order(join({pair("b", 1001, 1201), pair("a", 1001, 1201)}));
  const std::string later = order.reads.front()->name == std::string("a") ? "b" : "a";
  EXPECT_EQ(order.mark(), (std::set<std::string>{later + ":1", later + ":2"}));
  order.params.outputDupReadName = 1;  // names first: the smaller one stays
  EXPECT_EQ(order.mark(), (std::set<std::string>{"b:1", "b:2"}));

  // Other orientation or other second end: no duplicate.
  Window apart(join({pair("p", 1001, 1201), pair("q", 1001, 1202),
                     {sam("r", 65, "chr1", 1001, "50M", "=", 1201), sam("r", 129, "chr1", 1201, "50M", "=", 1001)}}));
  EXPECT_TRUE(apart.mark().empty());
}

// Pairs whose two 5' ends agree but whose reads point other ways are other
// molecules: the orientation alone keeps them apart.
TEST(DuplicateMarkingTest, PairsDifferingInOrientationAloneAreNotDuplicates) {
  // Every pair has its 5' ends at 0-based 1000 and 1249: a forward read at
  // 1001 or a reverse one at 952, and a forward read at 1250 or a reverse one
  // at 1201. "fr2" repeats "fr" with lower qualities, so the ends do group.
  Window w(join({pair("fr", 1001, 1201, "5"), pair("fr2", 1001, 1201, "4"),
                 {sam("ff", 65, "chr1", 1001, "50M", "=", 1250), sam("ff", 129, "chr1", 1250, "50M", "=", 1001),
                  sam("rr", 113, "chr1", 952, "50M", "=", 1201), sam("rr", 177, "chr1", 1201, "50M", "=", 952),
                  sam("rf", 81, "chr1", 952, "50M", "=", 1250), sam("rf", 161, "chr1", 1250, "50M", "=", 952)}}));
  EXPECT_EQ(w.mark(), (std::set<std::string>{"fr2:1", "fr2:2"}));
}

// A single read at a 5' end of a kept pair is a duplicate; among single
// reads at one end only the best is kept, and even it is a duplicate when a
// read with a mapped mate shares that end; that read is never marked here.
TEST(DuplicateMarkingTest, FragmentsAtAKeptEndOrBehindABetterOne) {
  // "n" is paired with its mate mapped, but names no mate contig: its mate
  // is nowhere to be found, and it is judged alone.
  Window atPair(join({pair("p", 1001, 1201), {sam("f", 0, "chr1", 1001, "50M", "*", 0),
                                              sam("n", 97, "chr1", 1001, "50M", "*", 90001),
                                              sam("m", 73, "chr1", 1201, "50M", "=", 1201),
                                              sam("m", 133, "chr1", 1201, "*", "=", 1201)}}));
  // "m" starts at the pair's reverse end but reads forward: another end.
  EXPECT_EQ(atPair.mark(), (std::set<std::string>{"f", "n:1"}));
  EXPECT_EQ(atPair.count(LibraryCounters::kUnmapped), 1);
  EXPECT_EQ(atPair.count(LibraryCounters::kUnpaired), 2);  // "f", and "m" with its mate unmapped

  const std::string q19(50, '4'), q20(50, '5'), q21(50, '6');
  Window singles({sam("s19", 0, "chr1", 2001, "50M", "*", 0, "", q19), sam("s21", 0, "chr1", 2001, "50M", "*", 0, "", q21),
                  sam("s20", 0, "chr1", 2001, "50M", "*", 0, "", q20)});
  EXPECT_EQ(singles.mark(), (std::set<std::string>{"s19", "s20"}));
  // A read whose mate is mapped but not in the list (a fragment) at that end.
  Window mated({sam("s19", 0, "chr1", 2001, "50M", "*", 0, "", q19), sam("s21", 0, "chr1", 2001, "50M", "*", 0, "", q21),
                sam("s20", 0, "chr1", 2001, "50M", "*", 0, "", q20), sam("x", 65, "chr1", 2001, "50M", "=", 2101)});
  EXPECT_EQ(mated.mark(), (std::set<std::string>{"s19", "s20", "s21"}));
  // A read of one segment (0x1 clear) has no mate, whatever mate fields it
  // keeps: "u" names one, and is judged as the other single reads. Before,
  // it counted as a read with a mapped mate: never marked, and s21 marked.
  Window unpaired({sam("s19", 0, "chr1", 2001, "50M", "*", 0, "", q19),
                   sam("s21", 0, "chr1", 2001, "50M", "*", 0, "", q21),
                   sam("s20", 0, "chr1", 2001, "50M", "*", 0, "", q20),
                   sam("u", 0, "chr1", 2001, "50M", "=", 2101, "", q19)});
  EXPECT_EQ(unpaired.mark(), (std::set<std::string>{"s19", "s20", "u"}));
}

// A read whose mate lies pairStartDistThr away pairs with its mate's score
// record; without one it is never a duplicate and makes no other one.
TEST(DuplicateMarkingTest, DistantMatesPairThroughScoreRecords) {
  const std::vector<std::string> records = {sam("a", 99, "chr1", 1001, "50M", "=", 3001),
                                            sam("b", 99, "chr1", 1001, "50M", "=", 3001),
                                            sam("c", 97, "chr1", 1001, "50M", "chr2", 501)};
  Window w(records);
  // The mates' records: a's mate scores more than b's; c's mate is unknown.
  w.mates.add("a", 1000, true, {3049, 3050, 2000, 147, 7});
  w.mates.add("b", 1000, true, {3049, 3050, 1000, 147, 8});
  EXPECT_EQ(w.mark(), (std::set<std::string>{"b:1"}));
  // 2000 bases apart is not distant with a threshold above it: fragments,
  // whose mates are mapped, so never marked.
  w.params.pairStartDistThr = 2001;
  EXPECT_TRUE(w.mark().empty());

  // Without records neither is a duplicate.
  Window none(records);
  EXPECT_TRUE(none.mark().empty());
  EXPECT_EQ(none.count(LibraryCounters::kChimericPaired), 1);
}

TEST(DuplicateMarkingTest, SecondaryAndUnmappedReadsAreCountedNeverMarked) {
  Window w(join({pair("p", 1001, 1201, "4"), pair("q", 1001, 1201, "5"),
                 {sam("p", 355, "chr1", 1001, "50M", "=", 1201), sam("q", 2147, "chr1", 1001, "50M", "=", 1201),
                  sam("u", 4, "chr1", 1001, "*", "*", 0)}}));
  EXPECT_EQ(w.mark(), (std::set<std::string>{"p:1", "p:2"}));
  EXPECT_EQ(w.count(LibraryCounters::kSecondarySupplementary), 2);
  EXPECT_EQ(w.count(LibraryCounters::kUnmapped), 1);
  EXPECT_EQ(w.count(LibraryCounters::kReads), 7);
}

// With mate fixing the reads of a pair with an unmapped read are judged
// apart: the mapped one as a single read, the unmapped one never; nor is an
// unmapped read on its own, which has no 5' end.
TEST(DuplicateMarkingTest, MateFixingKeepsUnmappedReadsOutOfMarking) {
  Window w({sam("m", 73, "chr1", 2001, "50M", "=", 2001, "", std::string(50, '6')),
            sam("m", 133, "chr1", 2001, "*", "=", 2001), sam("f", 0, "chr1", 2001, "50M", "*", 0, "", std::string(50, '5')),
            sam("v", 69, "chr1", 2001, "*", "=", 2001), sam("v", 137, "chr1", 2001, "50M", "=", 2001),
            sam("u", 4, "chr1", 2001, "*", "*", 0)});
  EXPECT_EQ(w.mark({0, 0, 100000}, 0x900, -1, true), (std::set<std::string>{"f", "m:1"}));
  // Flags already agree: no fixes.
  EXPECT_TRUE(w.fixes.empty());
}

// Only owned reads are counted; a decision about a read of the look-ahead
// is still made.
TEST(DuplicateMarkingTest, CountsOwnedReadsOnly) {
  Window w(join({pair("a", 1001, 1201, "4"), pair("b", 1001, 1201, "5")}));
  EXPECT_EQ(w.mark({1100, 1100, 1300}), (std::set<std::string>{"a:1", "a:2"}));
  EXPECT_EQ(w.count(LibraryCounters::kReads), 2);  // the reverse reads at 1201
}

// Three pairs of one molecule on one tile within 100 pixels: two optical
// duplicates, in one set, counted in the window that owns the set's first end.
TEST(DuplicateMarkingTest, OpticalDuplicatesOfASet) {
  Window w(join({pair("M1:57:FC1:1:1101:1000:1000", 1001, 1201, "4"), pair("M1:57:FC1:1:1101:1100:1050", 1001, 1201, "5"),
                 pair("M1:57:FC1:1:1101:1190:1000", 1001, 1201, "6"), pair("M1:57:FC1:1:1102:1000:1000", 1001, 1201, "7")}));
  EXPECT_EQ(w.mark({0, 0, 100000}, 0x904, 100).size(), 6u);
  EXPECT_EQ(w.count(LibraryCounters::kOpticalDup), 2);
  EXPECT_EQ(w.histograms[0].bins(), (std::vector<std::int32_t>{0, 1}));  // one set of 2

  w.counters[0].clear();
  w.mark({1100, 1100, 100000}, 0x904, 100);  // the first ends are not owned
  EXPECT_EQ(w.count(LibraryCounters::kOpticalDup), 0);
  EXPECT_EQ(w.histograms[0].bins(), (std::vector<std::int32_t>{0, 1}));
}
