// BndPartnerSearchTest.cpp: the breakend partner search on the two breakpoints of a deletion junction,
// and the 5-percent progress lines.
#include "algo/sv/detect/BndPartnerSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "algo/sv/detect/SeedIndex.h"
#include "algo/sv/detect/SvProgress.h"

namespace sv {
namespace {

// Rewinding first lets a test read the same stream again after more has been written to it.
// Reading up to EOF leaves the position at the end, so later output is appended and the switch
// from reading back to writing is allowed.
std::string fileText(std::FILE* f) {
  std::string text;
  std::rewind(f);
  // c is an int so that EOF stays distinct from every byte value.
  for (int c; (c = std::fgetc(f)) != EOF;) text += char(c);
  return text;
}

// The percentage is 100 * after / total rounded down, and a line is due when it reaches a new
// multiple of 5. From 4 to 12 of 100 passes both 5 and 10 yet prints only the final 12, while 5 to
// 9 reaches no new multiple. A total of 0 must print nothing rather than divide.
TEST(SvProgressTest, OneLinePerCrossedStep) {
  struct Case { std::uint64_t before, after, total; const char* want; };
  const Case cases[] = {
      {4, 12, 100, "progress 12%"},  // two steps crossed, one line
      {5, 9, 100, nullptr},          // inside one step
      {4, 5, 100, "progress 5%"},
      {0, 0, 0, nullptr},            // one candidate: nothing to count against
      {0, 1, 3, "progress 33%"},     // three chunks: 33, 66, 100
      {1, 2, 3, "progress 66%"},
      {2, 3, 3, "progress 100%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + "->" + std::to_string(c.after));
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    reportProgress(f, "TNsv 2nd stage", c.before, c.after, c.total, 0);
    const std::string text = fileText(f);
    std::fclose(f);
    if (!c.want) {
      EXPECT_EQ(text, "");
      continue;
    }
    EXPECT_EQ(text.rfind("TNsv 2nd stage: ", 0), 0u) << text;
    EXPECT_NE(text.find(std::string(c.want) + ", elapsed "), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  }
}

// The two breakpoints of a deletion of [1000, 2000): the 'R' record at its
// left end and the 'L' record at its right end, holding the same junction.
struct Junction {
  PackedSeqArena arena;
  PointMtStruct left, right;
  BndCandidateList candidates;
  GroupList groups;
  std::map<std::string, std::int32_t> index{{"chr1", 0}};
  BreakendPairMap pairs;
  Junction() {
    // mt19937 with a fixed seed gives the same sequence on every platform, so the bases are the
    // same in each run.
    std::mt19937 rng(5);
    std::string g;
    for (int i = 0; i < 3000; ++i) g += "ACGT"[rng() % 4];
    left.side = 'R';
    left.pos = 1000;
    right.side = 'L';
    right.pos = 2001;
    for (PointMtStruct* p : {&left, &right}) {
      p->support = 10;
      p->mapqSum = 600;
    }
    // Each record's clip is the other's anchor. The left anchor g[950, 1000) ends at 1-based
    // position 1000, and the right anchor g[2000, 2050) starts at 2001, which gives the two pos
    // values above.
    packEvidence(left, g.substr(2000, 50), g.substr(950, 50), arena);
    packEvidence(right, g.substr(950, 50), g.substr(2000, 50), arena);
    for (PointMtStruct* p : {&left, &right}) {
      // The 20-base seed starts ten bases before the end of the clip, at offset 40 of 50, so it
      // spans the junction. This needs clipLen, so packEvidence has to run first.
      p->seedOffset = std::int16_t(p->clipLen - 10);
      p->midSeed = seedAt(*p, p->seedOffset, 20);
      candidates["chr1"].push_back(p);
    }
  }
};

TEST(BndPartnerSearchTest, PairFoundOnlyFromTheEarlierCandidate) {
  Junction j;
  PartnerSearch s(j.candidates, j.groups, j.index, j.pairs);
  // Two candidates make one pair to compare, so that single comparison takes progress to 100%.
  s.pairTotal = 1;
  s.wordCount = 4;
  s.err = std::tmpfile();
  EXPECT_EQ(TraverseBNDPairs(s, "chr1", 1), 0u);  // nothing after the last one
  EXPECT_TRUE(j.pairs.empty());
  EXPECT_EQ(fileText(s.err), "");
  EXPECT_EQ(TraverseBNDPairs(s, "chr1", 0), 1u);
  ASSERT_EQ(j.pairs["chr1"].size(), 1u);
  // The inner key is 0, the candidate number passed in, and not a position such as 1000.
  const auto& found = j.pairs["chr1"].at(0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->side1, &j.left);
  EXPECT_EQ(found[0]->side2, &j.right);
  EXPECT_NE(fileText(s.err).find("progress 100%"), std::string::npos);
  std::fclose(s.err);
}

// Each case spoils one thing in a junction that otherwise pairs, as the test above shows. A
// support of 3 is refused under the default minimum, so support has to exceed it. Progress stays
// at 0 because a skipped candidate counts no comparisons.
TEST(BndPartnerSearchTest, UnavailableWeakOrUnindexedCandidatesDoNothing) {
  struct Case { const char* why; int change; };
  const Case cases[] = {{"consumed", 0}, {"support at the minimum", 1}, {"contig not indexed", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Junction j;
    if (c.change == 0) j.left.available = 0;
    if (c.change == 1) j.left.support = 3;
    if (c.change == 2) j.index.clear();
    PartnerSearch s(j.candidates, j.groups, j.index, j.pairs);
    s.pairTotal = 1;
    s.err = std::tmpfile();
    EXPECT_EQ(TraverseBNDPairs(s, "chr1", 0), 0u);
    EXPECT_TRUE(j.pairs.empty());
    EXPECT_EQ(s.progress, 0u);
    std::fclose(s.err);
  }
}

}  // namespace
}  // namespace sv
