// GraphCleaningTest.cpp: cycle check, chain pruning, reference-path filtering,
// conversion to a sequence graph and trimming outside the reference ends.
#include <gtest/gtest.h>

#include "algo/assembler/local/GraphCleaning.h"
#include "algo/assembler/local/GraphTestUtil.h"

using namespace GRAPH;
using graphtest::describe;

TEST(GraphCleaningTest, Cycles) {
  graphtest::KmerGraphFixture dag({"AAAA", "AAAC", "AACG", "ACGT"});
  dag.edge(0, 1, 1), dag.edge(1, 2, 1), dag.edge(0, 2, 1), dag.edge(2, 3, 1);
  EXPECT_FALSE(hasCycle(*dag.g));
  dag.edge(3, 1, 1);
  EXPECT_TRUE(hasCycle(*dag.g));
  graphtest::KmerGraphFixture self({"AAAA"});
  self.edge(0, 0, 1);
  EXPECT_TRUE(hasCycle(*self.g));
}

TEST(GraphCleaningTest, PruneLowWeightChains) {
  // Reference 0 -> 1 -> 2 -> 3; a weak bubble 1 -> 4 -> 5 -> 2 (counts 1, 1, 1);
  // a chain 1 -> 6 -> 7 -> 2 with one strong edge; an isolated vertex 8.
  auto build = [] {
    auto f = std::make_unique<graphtest::KmerGraphFixture>(
        std::vector<std::string>{"AAAA", "CCCC", "GGGG", "TTTT", "ACAC", "AGAG", "ATAT", "CGCG", "GTGT"});
    f->edge(0, 1, 1, true, 0), f->edge(1, 2, 1, true, 0), f->edge(2, 3, 1, true, 0);
    f->edge(1, 4, 1, false, 1), f->edge(4, 5, 1, false, 1), f->edge(5, 2, 1, false, 1);
    f->edge(1, 6, 1, false, 0), f->edge(6, 7, 5, false, 5), f->edge(7, 2, 1, false, 0);
    f->g->setRefSource(f->v[0]);
    f->g->setRefSink(f->v[3]);
    return f;
  };
  auto f = build();
  pruneLowWeightChains(0, *f->g);  // nothing, isolated vertices included
  EXPECT_EQ(f->g->vertexCount(), 9u);
  EXPECT_EQ(f->g->edgeCount(), 9u);
  pruneLowWeightChains(1, *f->g);  // only chains whose every count is 0
  EXPECT_EQ(f->g->edgeCount(), 9u);
  EXPECT_EQ(f->kmers(), "AAAA CCCC GGGG TTTT ACAC AGAG ATAT CGCG ");
  f = build();
  pruneLowWeightChains(2, *f->g);  // the weak bubble goes; the chain with a strong edge stays whole
  EXPECT_EQ(f->kmers(), "AAAA CCCC GGGG TTTT ATAT CGCG ");
  EXPECT_EQ(f->g->edgeCount(), 6u);
  // Isolated vertices go, except a designated reference source, or without one
  // the vertex left alone (which is then its own reference source).
  graphtest::KmerGraphFixture lone({"AAAA", "CCCC"});
  lone.edge(0, 1, 1, false, 0);
  pruneLowWeightChains(1, *lone.g);
  EXPECT_EQ(lone.kmers(), "CCCC ");
  graphtest::KmerGraphFixture kept({"AAAA", "CCCC"});
  kept.edge(0, 1, 1, false, 0);
  kept.g->setRefSource(kept.v[0]);
  pruneLowWeightChains(1, *kept.g);
  EXPECT_EQ(kept.kmers(), "AAAA ");
}

TEST(GraphCleaningTest, RemoveVerticesNotOnRefPaths) {
  // Reference 0 -> 1 -> 2; 1 -> 3 never returns; 4 -> 1 starts outside; 1 -> 5 -> 2 stays.
  graphtest::SeqGraphFixture f({"A", "C", "G", "T", "TT", "CC"},
                               {{0, 1, 1, true}, {1, 2, 1, true}, {1, 3, 1}, {4, 1, 1}, {1, 5, 1}, {5, 2, 1}});
  removeVerticesNotOnRefPaths(f.g);
  EXPECT_EQ(describe(f.g), "A* C* G* CC | 0->1:1R 1->2:1R 1->3:1 3->2:1");
  graphtest::SeqGraphFixture none({"A", "C"}, {{0, 1, 1}});
  try {
    removeVerticesNotOnRefPaths(none.g);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "must have ref source and sink");
  }
  EXPECT_EQ(none.g.vertexCount(), 2u);
  // The k-mer graph version follows the designated ends.
  graphtest::KmerGraphFixture k({"AAAA", "AAAC", "AACC", "AACG"});
  k.edge(0, 1, 1, true), k.edge(1, 2, 1, true), k.edge(1, 3, 1);
  k.g->setRefSource(k.v[0]);
  k.g->setRefSink(k.v[2]);
  removeVerticesNotOnRefPaths(*k.g);
  EXPECT_EQ(k.kmers(), "AAAA AAAC AACC ");
}

TEST(GraphCleaningTest, ToSequenceGraph) {
  graphtest::KmerGraphFixture k({"ACGT", "CGTA", "GTAC"});
  k.edge(0, 1, 3, true), k.edge(1, 2, 2);
  k.v[1]->data.tag = '+';
  int32_t counter = 40;
  auto seq = toSequenceGraph(*k.g, &counter);
  EXPECT_EQ(describe(*seq), "ACGT* A* C | 0->1:3R 1->2:2");
  EXPECT_EQ(seq->kmerSize, 4);
  EXPECT_EQ(counter, 43);
  EXPECT_EQ(seq->firstVertex()->data.id, 40);
  EXPECT_EQ(seq->nextVertex(seq->firstVertex())->data.tag, '+');
  EXPECT_EQ(seq->getRefSource(), seq->firstVertex());  // found by the rule: no designated ends
  EXPECT_EQ(k.g->edgeCount(), 2u);
}

TEST(GraphCleaningTest, PruneOutsideRefEnds) {
  // Reference 0 -> 1 -> 2. Upstream of the source: 3 -> 4 -> 0 and 5 -> 4 (4 is
  // reached twice); downstream of the sink: 2 -> 6; a reference edge 7 -> 0
  // stays and is not walked through.
  graphtest::SeqGraphFixture f({"A", "C", "G", "T", "TT", "TTT", "GG", "X"},
                               {{0, 1, 1, true}, {1, 2, 1, true}, {3, 4, 1}, {4, 0, 1}, {5, 4, 1}, {2, 6, 1}});
  pruneOutsideRefEnds(f.g);
  EXPECT_EQ(describe(f.g), "A* C* G* | 0->1:1R 1->2:1R");
  graphtest::SeqGraphFixture none({"A", "C"}, {{0, 1, 1}});
  pruneOutsideRefEnds(none.g);
  EXPECT_EQ(describe(none.g), "A C | 0->1:1");
  // removeSingletonOrphanVertices: only a lone vertex survives without a designated source.
  graphtest::SeqGraphFixture orphans({"A", "C", "G"}, {});
  removeSingletonOrphanVertices(orphans.g);
  EXPECT_EQ(describe(orphans.g), "G |");
}
