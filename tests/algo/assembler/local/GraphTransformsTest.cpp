// GraphTransformsTest.cpp: shared-sequence splitting, linear-chain zipping,
// common-suffix splitting and merging, and the simplification loop with its
// snapshots and its guard against graphs that never settle.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "algo/assembler/local/GraphTestUtil.h"
#include "algo/assembler/local/GraphTransforms.h"
#include "algo/assembler/local/SplitSharedSequence.h"
#include "testutil/TempDir.h"

using namespace GRAPH;
using graphtest::describe;
using graphtest::SeqGraphFixture;

TEST(SplitSharedSequenceTest, PrefixAndSuffix) {
  struct Case {
    std::vector<std::string> seqs;
    const char* prefix;
    const char* suffix;
  };
  const Case cases[] = {{{"ACGTA", "ACTTA"}, "AC", "TA"},
                        {{"AC", "ACGT"}, "AC", ""},  // the suffix never reaches into the shortest's prefix
                        {{"ACGT", "TCGA"}, "", ""},
                        {{"ACG", "ACG", "ACG"}, "ACG", ""},
                        {{"", "A"}, "", ""}};
  for (const Case& c : cases) {
    SeqGraphFixture f(c.seqs, {});
    std::string p, s;
    SplitSharedSequence::commonPrefixAndSuffix(f.v, p, s);
    EXPECT_EQ(p, c.prefix) << c.seqs[0];
    EXPECT_EQ(s, c.suffix) << c.seqs[0];
  }
  SeqGraphFixture one({"A"}, {});
  try {
    SplitSharedSequence(one.g, one.v);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "number of toSplits < 2");
  }
  SeqGraphFixture two({"A", "C"}, {});
  SplitSharedSequence split(two.g, two.v);
  try {
    split.updateGraph(nullptr, nullptr);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "splitGraph is NULL");
  }
}

TEST(SplitSharedSequenceTest, Diamonds) {
  // top -> {ACGTA, ACTTA} -> bottom: prefix AC, suffix TA, middles G and T.
  SeqGraphFixture f({"T", "ACGTA", "ACTTA", "B"}, {{0, 1, 3, true}, {0, 2, 2}, {1, 3, 3, true}, {2, 3, 4}});
  EXPECT_TRUE(mergeDiamonds(f.g, f.v[0]));
  EXPECT_EQ(describe(f.g), "T* B* G* T AC* TA* | 0->4:1R 5->1:1R 4->2:3R 4->3:2 2->5:3R 3->5:4");
  // Ids: prefix, suffix, then the middles, drawn from the shared counter.
  SeqGraphFixture same({"T", "AC", "AC", "B"}, {{0, 1, 3}, {0, 2, 2}, {1, 3, 1}, {2, 3, 4}});
  EXPECT_TRUE(mergeDiamonds(same.g, same.v[0]));
  // Wholly prefix: no suffix vertex, one edge prefix -> bottom with every multiplicity.
  EXPECT_EQ(describe(same.g), "T B AC | 0->2:1 2->1:10");
  // No shared first or last base: untouched, and two ids are spent.
  SeqGraphFixture none({"T", "AC", "GT", "B"}, {{0, 1, 1}, {0, 2, 1}, {1, 3, 1}, {2, 3, 1}});
  const int32_t before = none.counter;
  EXPECT_FALSE(mergeDiamonds(none.g, none.v[0]));
  EXPECT_EQ(none.counter, before + 2);
  // A middle with a second in-edge, or two bottoms, is no diamond.
  SeqGraphFixture twoIn({"T", "AC", "AG", "B", "X"}, {{0, 1, 1}, {0, 2, 1}, {1, 3, 1}, {2, 3, 1}, {4, 1, 1}});
  EXPECT_FALSE(mergeDiamonds(twoIn.g, twoIn.v[0]));
  // Empty prefix: the top leads straight to the middles.
  SeqGraphFixture noPrefix({"T", "CA", "GA", "B"}, {{0, 1, 1}, {0, 2, 1}, {1, 3, 1}, {2, 3, 1}});
  EXPECT_TRUE(mergeDiamonds(noPrefix.g, noPrefix.v[0]));
  EXPECT_EQ(describe(noPrefix.g), "T B C G A | 4->1:1 0->2:1 0->3:1 2->4:1 3->4:1");
  // A diamond whose bottom is its own top.
  SeqGraphFixture loop({"T", "AC", "AG"}, {{0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {2, 0, 1}});
  EXPECT_TRUE(mergeDiamonds(loop.g, loop.v[0]));
  EXPECT_EQ(describe(loop.g), "T C G A | 0->3:1 3->1:1 3->2:1 1->0:1 2->0:1");
}

TEST(SplitSharedSequenceTest, Tails) {
  // Ten shared bases split off; nine do not (and spend no id).
  const std::string shared = "ACGTACGTAC";
  SeqGraphFixture nine({"T", shared.substr(1) + "G", shared.substr(1) + "T"}, {{0, 1, 1}, {0, 2, 1}});
  const int32_t before = nine.counter;
  EXPECT_FALSE(mergeTails(nine.g, nine.v[0]));
  EXPECT_EQ(nine.counter, before);
  SeqGraphFixture ten({"T", shared + "G", shared + "T"}, {{0, 1, 1}, {0, 2, 2}});
  EXPECT_TRUE(mergeTails(ten.g, ten.v[0]));
  // A long shared prefix and no shared suffix: the tails end in one new empty sink.
  EXPECT_EQ(describe(ten.g), "T G T ACGTACGTAC - | 0->3:1 3->1:1 3->2:2 1->4:0 2->4:0");
  // A successor with a second in-edge is no tail.
  SeqGraphFixture twoIn({"T", shared + "G", shared + "T", "X"}, {{0, 1, 1}, {0, 2, 1}, {3, 2, 1}});
  EXPECT_FALSE(mergeTails(twoIn.g, twoIn.v[0]));
}

TEST(LinearChainsTest, Zipping) {
  // X -> Y -> Z -> W (W with a second way in): XYZ joined, carrying Z's out-edge.
  SeqGraphFixture f({"X", "Y", "Z", "W", "V"}, {{0, 1, 1}, {1, 2, 2}, {2, 3, 5}, {4, 3, 1}});
  EXPECT_TRUE(zipLinearChains(f.g));
  EXPECT_EQ(describe(f.g), "W V XYZ | 1->0:1 2->0:5");
  // A reference vertex followed by a non-reference one ends the chain.
  SeqGraphFixture ref({"A", "C", "G"}, {{0, 1, 1, true}, {1, 2, 1}});
  EXPECT_TRUE(zipLinearChains(ref.g));
  EXPECT_EQ(describe(ref.g), "G AC | 1->0:1");  // no reference edge carried: not a reference vertex
  // A vertex whose predecessor branches starts a chain of its own.
  SeqGraphFixture branch({"A", "C", "G", "T"}, {{0, 1, 1}, {0, 2, 1}, {1, 3, 1}});
  EXPECT_TRUE(zipLinearChains(branch.g));
  EXPECT_EQ(describe(branch.g), "A G CT | 0->1:1 0->2:1");
  // A self-loop is never followed; a loop entered from outside keeps only the way in.
  SeqGraphFixture self({"A"}, {{0, 0, 1}});
  EXPECT_FALSE(zipLinearChains(self.g));
  SeqGraphFixture loop({"U", "A", "B", "C"}, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 1, 1}});
  EXPECT_TRUE(zipLinearChains(loop.g));
  EXPECT_EQ(describe(loop.g), "U ABC | 0->1:1");
  // A merge can leave a later start in a loop with no way in: its trace stops
  // when it comes round to the start.
  SeqGraphFixture ring({"G", "CC", "CA", "AC"}, {{2, 1, 2}, {1, 2, 1}, {3, 1, 1, true}, {2, 3, 1, true}});
  EXPECT_TRUE(zipLinearChains(ring.g));
  EXPECT_EQ(describe(ring.g), "G ACCCCA* |");
  // Every vertex branching: no change.
  SeqGraphFixture all({"A", "C", "G"}, {{0, 1, 1}, {0, 2, 1}});
  EXPECT_FALSE(zipLinearChains(all.g));
}

TEST(CommonSuffixTest, SplitAndMerge) {
  // GGTAC and TTAC before a bottom: TAC split off into one copy per predecessor.
  SeqGraphFixture f({"S1", "S2", "GGTAC", "TTAC", "B"}, {{0, 2, 1}, {1, 3, 2}, {2, 4, 3}, {3, 4, 4}});
  EXPECT_TRUE(splitCommonSuffix(f.g, f.v[4]));
  EXPECT_EQ(describe(f.g), "S1 S2 B TAC GG TAC T | 4->3:1 3->2:3 0->4:1 6->5:1 5->2:4 1->6:2");
  // The two TAC copies, each with a way in, then fold into the bottom.
  EXPECT_TRUE(mergeCommonSuffix(f.g, f.v[4]));
  EXPECT_EQ(describe(f.g), "S1 S2 GG T TACB | 0->2:1 1->3:2 2->4:1 3->4:1");
  try {
    splitCommonSuffix(f.g, nullptr);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "v is NULL_Vertex");
  }
  struct Case {
    const char* why;
    std::vector<std::string> seqs;
    std::vector<graphtest::EdgeSpec> edges;
  };
  // Bottom is vertex 2 throughout.
  const Case refused[] = {
      {"predecessors that are the suffix", {"TAC", "TAC", "B", "S"}, {{3, 0, 1}, {3, 1, 1}, {0, 2, 1}, {1, 2, 1}}},
      {"the reference source made of the suffix", {"AC", "GAC", "B", "S"}, {{0, 2, 1, true}, {3, 1, 1}, {1, 2, 1}}},
      {"a predecessor that follows the bottom", {"GAC", "TAC", "B"}, {{0, 2, 1}, {1, 2, 1}, {2, 1, 1}}},
      {"a second out-edge", {"GAC", "TAC", "B", "X"}, {{0, 2, 1}, {1, 2, 1}, {1, 3, 1}}},
  };
  for (const Case& c : refused) {
    SeqGraphFixture g(c.seqs, c.edges);
    const std::string was = describe(g.g);
    EXPECT_FALSE(splitCommonSuffix(g.g, g.v[2])) << c.why;
    EXPECT_EQ(describe(g.g), was) << c.why;
  }
  // A refused split that passed the safety test has spent one id.
  SeqGraphFixture spent({"GAT", "TAC", "B"}, {{0, 2, 1}, {1, 2, 1}});
  const int32_t before = spent.counter;
  EXPECT_FALSE(splitCommonSuffix(spent.g, spent.v[2]));
  EXPECT_EQ(spent.counter, before + 1);
}

TEST(CommonSuffixTest, MergeRules) {
  // Two TAC predecessors of GA, each with its own way in: one vertex TACGA.
  SeqGraphFixture f({"S1", "S2", "TAC", "TAC", "GA", "E"},
                    {{0, 2, 1}, {1, 3, 2}, {2, 4, 5}, {3, 4, 5}, {4, 5, 7}});
  EXPECT_TRUE(mergeCommonSuffix(f.g, f.v[4]));
  EXPECT_EQ(describe(f.g), "S1 S2 E TACGA | 0->3:1 1->3:2 3->2:7");
  // A predecessor without a way in, or with a second way out, blocks it.
  SeqGraphFixture source({"S1", "TAC", "TAC", "GA"}, {{0, 1, 1}, {1, 3, 1}, {2, 3, 1}});
  EXPECT_FALSE(mergeCommonSuffix(source.g, source.v[3]));
  SeqGraphFixture out({"S1", "S2", "TAC", "TAC", "GA", "X"}, {{0, 2, 1}, {1, 3, 1}, {2, 4, 1}, {3, 4, 1}, {3, 5, 1}});
  EXPECT_FALSE(mergeCommonSuffix(out.g, out.v[4]));
  // A bottom that is its own only predecessor merges once and settles.
  SeqGraphFixture self({"A"}, {{0, 0, 1}});
  EXPECT_TRUE(mergeCommonSuffix(self.g, self.v[0]));
  EXPECT_EQ(describe(self.g), "AA |");
}

TEST(SimplifyGraphTest, SettlesOnABubble) {
  // Reference S -> ACGTTG -> E, alternative S -> ACCTTG -> E: the diamond's
  // shared AC and TTG are factored out and the chains zipped.
  SeqGraphFixture f({"S", "ACGTTG", "ACCTTG", "E"}, {{0, 1, 3, true}, {0, 2, 2}, {1, 3, 3, true}, {2, 3, 2}});
  simplifyGraph(f.g, false, "x", INT_MAX);
  EXPECT_EQ(describe(f.g), "G* C TTGE* SAC* | 0->2:3R 1->2:2 3->0:3R 3->1:2");
  // maxCycles 1: one cycle, the zip before it included.
  SeqGraphFixture once({"S", "ACGTTG", "ACCTTG", "E"}, {{0, 1, 3, true}, {0, 2, 2}, {1, 3, 3, true}, {2, 3, 2}});
  simplifyGraph(once.g, false, "x", 1);
  EXPECT_EQ(describe(once.g), "S* E* G* C AC* TTG* | 0->4:1R 5->1:1R 4->2:3R 4->3:2 2->5:3R 3->5:2");
}

// Split and zip undo each other here (the copies get new ids, so no snapshot
// ever repeats): after 101 changing cycles the guard throws and, with debug,
// writes the graph to <prefix>debugMeMark.dot.
TEST(SimplifyGraphTest, GuardAgainstEndlessCycles) {
  auto build = [] { return std::make_unique<SeqGraphFixture>(std::vector<std::string>{"GG", "AGG", "G"},
                                                               std::vector<graphtest::EdgeSpec>{{1, 2, 1}, {0, 2, 1}}, 7); };
  auto f = build();
  EXPECT_NO_THROW(simplifyGraph(f->g, false, "x", 101));  // the limit itself ends the loop
  f = build();
  try {
    simplifyGraph(f->g, false, "x", INT_MAX);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Infinite loop detected in simplification routines for kmer graph 7");
  }
  TempDir dir("asm_guard");
  f = build();
  testing::internal::CaptureStderr();
  EXPECT_THROW(simplifyGraph(f->g, true, dir.file("g."), INT_MAX), std::runtime_error);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::filesystem::exists(dir.file("g.debugMeMark.dot")));
  EXPECT_NE(err.find("g.simplifyGraph.0.1.dot\ndigraph assemblyGraphs {"), std::string::npos);
  EXPECT_NE(err.find("g.simplifyGraph.100.4.merge_suffix.dot\n"), std::string::npos);
  EXPECT_NE(err.find("Infinite loop detected in simpliciation routines.  Writing current graph to debugMeMark.dot"),
            std::string::npos);
}

TEST(SimplifyGraphTest, SnapshotsAndCopies) {
  SeqGraphFixture f({"A", "C", "G"}, {{0, 1, 2, true}, {1, 2, 1}});
  f.g.appendEdge(f.v[0], f.v[1], SimpleEdge{3, false});  // a parallel edge
  auto copy = copyGraph(f.g);
  EXPECT_EQ(describe(*copy), "A* C* G | 0->1:5R 1->2:1");
  EXPECT_FALSE(graphEquals(*copy, f.g));  // parallel edges never equal their snapshot
  auto again = copyGraph(*copy);
  EXPECT_TRUE(graphEquals(*again, *copy));
  again->firstVertex()->data.seq = "T";  // bases are not compared
  EXPECT_TRUE(graphEquals(*again, *copy));
  again->edgeList().back().data.multiplicity = 9;
  EXPECT_FALSE(graphEquals(*again, *copy));
}
