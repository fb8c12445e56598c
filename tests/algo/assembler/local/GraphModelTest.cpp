// GraphModelTest.cpp: the assembly graphs' edge rules, vertex removal,
// reference ends and Graphviz dumps (checked by dot itself).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "algo/assembler/local/AssemblyGraph.h"
#include "algo/assembler/local/GraphTestUtil.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

using namespace GRAPH;
using graphtest::describe;

TEST(AssemblyGraphTest, EdgeRuleAndRemoval) {
  graphtest::SeqGraphFixture f({"A", "C", "G"}, {{0, 1, 2}, {1, 2, 1, true}});
  EXPECT_EQ(describe(f.g), "A C* G* | 0->1:2 1->2:1R");
  // An existing pair gains the multiplicity; a reference prototype makes it a
  // reference edge (the vertices' flags stay as they were); never the reverse.
  addOrUpdateEdge(f.g, f.v[0], f.v[1], SimpleEdge{3, true});
  addOrUpdateEdge(f.g, f.v[1], f.v[2], SimpleEdge{1, false});
  EXPECT_EQ(describe(f.g), "A C* G* | 0->1:5R 1->2:2R");
  // Parallel edges and self-loops: removal takes each incident edge once and
  // shifts the other entries of the arrays.
  f.g.appendEdge(f.v[0], f.v[1], SimpleEdge{7, false});
  f.g.appendEdge(f.v[1], f.v[1], SimpleEdge{4, false});
  f.g.appendEdge(f.v[0], f.v[2], SimpleEdge{9, false});
  EXPECT_EQ(f.v[0]->out.size(), 3u);
  EXPECT_FALSE(f.g.removeVertex(nullptr));
  EXPECT_TRUE(f.g.removeVertex(f.v[1]));
  EXPECT_EQ(describe(f.g), "A G* | 0->1:9");
  ASSERT_EQ(f.v[0]->out.size(), 1u);
  EXPECT_EQ(f.v[0]->out[0]->data.multiplicity, 9);
  EXPECT_EQ(f.v[2]->in.size(), 1u);
  int32_t counter = 0;
  EXPECT_THROW(SeqGraph(0, &counter), std::runtime_error);
}

TEST(AssemblyGraphTest, ReferenceEnds) {
  int32_t counter = 0;
  SeqGraph empty(5, &counter);
  EXPECT_EQ(empty.getRefSource(), nullptr);
  EXPECT_EQ(empty.getRefSink(), nullptr);
  graphtest::SeqGraphFixture one({"ACGT"}, {});
  EXPECT_EQ(one.g.getRefSource(), one.v[0]);
  EXPECT_EQ(one.g.getRefSink(), one.v[0]);
  // By the rule: the first vertex without a reference in-edge that has a
  // reference out-edge, and the mirror.
  graphtest::SeqGraphFixture f({"T", "A", "C", "G", "X"}, {{0, 2, 1}, {1, 2, 1, true}, {2, 3, 1, true}, {3, 4, 1}});
  EXPECT_EQ(f.g.getRefSource(), f.v[1]);
  EXPECT_EQ(f.g.getRefSink(), f.v[3]);
  // Designated ends win while they are in the graph; once removed there is none.
  f.g.setRefSource(f.v[0]);
  EXPECT_EQ(f.g.getRefSource(), f.v[0]);
  f.g.removeVertex(f.v[0]);
  EXPECT_EQ(f.g.getRefSource(), nullptr);
  EXPECT_EQ(f.g.getRefSink(), f.v[3]);
}

TEST(AssemblyGraphTest, GraphvizText) {
  graphtest::SeqGraphFixture f({"ACG", "T", "GG"}, {{0, 1, 0}, {1, 2, 2, true}, {0, 2, 3}});
  f.v[2]->data.tag = '+';
  std::ostringstream out;
  writeDot(f.g, out, 2, true);
  EXPECT_EQ(out.str(),
            "digraph assemblyGraphs {\n"
            "\tSV_0_ACG -> SV_1_T [label=\"0\"];\n"               // multiplicity 0: never dotted
            "\tSV_1_T -> SV_2_GG [style=dotted,color=grey,label=\"2\"];\n"  // equal to the factor: dotted
            "\tSV_1_T -> SV_2_GG [color=red];\n"
            "\tSV_0_ACG -> SV_2_GG [label=\"3\"];\n"
            "\tSV_0_ACG [label=\"ACG\",shape=box]\n"
            "\tSV_1_T [label=\"T\",shape=box]\n"
            "\tSV_2_GG [label=\"GG+\",shape=box]\n"
            "}\n");
  // K-mer vertices: the whole k-mer without in-edges, else its last base; edges
  // show the multiplicity and the pruning count.
  graphtest::KmerGraphFixture k({"ACGT", "CGTA"});
  k.edge(0, 1, 5, true, 3);
  std::ostringstream kout;
  writeDot(*k.g, kout, 0, false);
  EXPECT_EQ(kout.str(),
            "\tMV_0_ACGT -> MV_1_CGTA [label=\"5/3\"];\n"
            "\tMV_0_ACGT -> MV_1_CGTA [color=red];\n"
            "\tMV_0_ACGT [label=\"ACGT\",shape=box]\n"
            "\tMV_1_CGTA [label=\"A\",shape=box]\n");
  int32_t status = 0;
  try {
    AssemblyResult(2, nullptr);
  } catch (const std::runtime_error& e) {
    status = 1;
    EXPECT_STREQ(e.what(), "graph is NULL, status is 2");
  }
  EXPECT_EQ(status, 1);
  EXPECT_NO_THROW(AssemblyResult(0, nullptr));
}

// Graphviz accepts the dumps of both graph kinds, reference edges, tags and
// empty vertices included.
TEST(AssemblyGraphTest, DotAcceptsDumps) {
  if (runCommand("dot -V >/dev/null 2>&1").status != 0) FAIL() << "graphviz is missing: scripts/setup installs it";
  TempDir dir("asm_dot");
  graphtest::SeqGraphFixture f({"ACG", "T", "", "GG"}, {{0, 1, 1}, {1, 2, 2, true}, {0, 3, 3}, {3, 2, 0, true}});
  f.v[1]->data.tag = '+';
  graphtest::KmerGraphFixture k({"ACGT", "CGTA", "GTAC"});
  k.edge(0, 1, 5, true);
  k.edge(1, 2, 1);
  k.edge(2, 0, 2);
  {
    std::ofstream seq(dir.file("seq.dot")), kmer(dir.file("kmer.dot"));
    writeDot(f.g, seq, 2, true);
    writeDot(*k.g, kmer, 2, true);
  }
  const CommandResult r = runCommand("dot -Tsvg " + dir.file("seq.dot") + " " + dir.file("kmer.dot") + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("SV_2_"), std::string::npos);
  EXPECT_NE(r.out.find("MV_0_ACGT"), std::string::npos);
}
