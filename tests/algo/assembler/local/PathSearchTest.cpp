// PathSearchTest.cpp: the best-path search of sequence graphs: worked cases,
// and scores and tie order against a brute-force Python oracle on random
// small graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "algo/assembler/local/GraphTestUtil.h"
#include "algo/assembler/local/HaplotypeInfo.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

using namespace GRAPH;
using graphtest::SeqGraphFixture;

namespace {

std::vector<HaplotypeInfo> best(SeqGraphFixture& f, int maxPaths) {
  std::vector<HaplotypeInfo> out{HaplotypeInfo{}};  // replaced
  findBestPaths(f.g, maxPaths, out, false);
  return out;
}

}  // namespace

TEST(FindBestPathsTest, WorkedCases) {
  // Two out-edges of 3 and 1, each to a child with one path of score 0.
  SeqGraphFixture f({"S", "A", "C", "E"}, {{0, 1, 3, true}, {0, 2, 1}, {1, 3, 1, true}, {2, 3, 1}});
  auto p = best(f, 128);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].seq, "SAE");
  EXPECT_NEAR(p[0].score, std::log10(0.75), 1e-12);
  EXPECT_TRUE(p[0].isRef);
  EXPECT_EQ(p[1].seq, "SCE");
  EXPECT_NEAR(p[1].score, std::log10(0.25), 1e-12);
  EXPECT_FALSE(p[1].isRef);
  EXPECT_EQ(p[1].toString(), "bases=SCE,SE,score=-60205999*.00000001");
  EXPECT_TRUE(p[0].hasRefSource && p[0].hasRefSink);
  // Multiplicity 0 weighs 0.5; maxPaths 1 keeps the best, 0 none.
  SeqGraphFixture z({"S", "A", "C", "E"}, {{0, 1, 0, true}, {0, 2, 1}, {1, 3, 1, true}, {2, 3, 1}});
  p = best(z, 128);
  EXPECT_EQ(p[0].seq, "SCE");
  EXPECT_NEAR(p[1].score, std::log10(0.5 / 1.5), 1e-12);
  EXPECT_EQ(best(z, 1).size(), 1u);
  EXPECT_TRUE(best(z, 0).empty());
  // Equal keys: out-edge order.
  SeqGraphFixture tie({"S", "C", "A", "E"}, {{0, 1, 1}, {0, 2, 1, true}, {1, 3, 1}, {2, 3, 1, true}});
  p = best(tie, 128);
  EXPECT_EQ(p[0].seq, "SCE");
  // One vertex: its sequence, a reference path; ids renumbered in vertex order.
  SeqGraphFixture one({"ACGT"}, {});
  one.v[0]->data.id = 17;
  p = best(one, 128);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].seq, "ACGT");
  EXPECT_TRUE(p[0].isRef);
  EXPECT_EQ(one.v[0]->data.id, 0);
  // A dead end adds nothing; an unreachable sink gives nothing.
  SeqGraphFixture dead({"S", "A", "X", "E"}, {{0, 1, 1, true}, {0, 2, 5}, {1, 3, 1, true}});
  p = best(dead, 128);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].score, 0);
  SeqGraphFixture apart({"S", "A", "B", "E"}, {{0, 1, 1, true}, {2, 3, 1, true}});
  apart.g.setRefSink(apart.v[3]);
  EXPECT_TRUE(best(apart, 128).empty());
  // A cycle on the way: no paths rather than an endless walk.
  SeqGraphFixture cyc({"S", "A", "B", "E"}, {{0, 1, 1, true}, {1, 2, 1}, {2, 1, 1}, {1, 3, 1, true}});
  EXPECT_TRUE(best(cyc, 128).empty());
  // Verbose: each vertex's list under its old id.
  SeqGraphFixture v({"S", "E"}, {{0, 1, 2, true}});
  v.v[0]->data.id = 40, v.v[1]->data.id = 41;
  testing::internal::CaptureStderr();
  std::vector<HaplotypeInfo> out;
  findBestPaths(v.g, 4, out, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "id v41\n0 bases=E,RSE,score=0*.00000001\nid v40\n0 bases=SE,RSE,score=0*.00000001\n");
}

// Random small acyclic graphs with many equal weights: every path, its score
// and the order of equal scores as the oracle has them.
TEST(FindBestPathsTest, MatchesOracle) {
  std::mt19937_64 rng(99);
  TempDir dir("asm_paths");
  const std::string input = dir.file("graphs.txt");
  std::ofstream out(input);
  std::vector<std::unique_ptr<SeqGraphFixture>> graphs;
  std::vector<int> limits;
  for (int round = 0; round < 60; ++round) {
    const int n = 4 + static_cast<int>(rng() % 6);
    std::vector<std::string> seqs;
    for (int i = 0; i < n; ++i) seqs.push_back(std::string(1, "ACGT"[i % 4]) + std::to_string(i));
    // A reference path from 0 to n - 1, other edges forward only, in random order.
    std::vector<graphtest::EdgeSpec> edges;
    for (int i = 0; i < n - 1;) {
      const int j = std::min(n - 1, i + 1 + static_cast<int>(rng() % 2));
      edges.push_back({i, j, static_cast<int>(rng() % 4), true});
      i = j;
    }
    for (int m = 0, extra = 2 + static_cast<int>(rng() % (2 * n)); m < extra; ++m) {
      const int i = static_cast<int>(rng() % (n - 1)), j = i + 1 + static_cast<int>(rng() % (n - 1 - i));
      edges.push_back({i, j, static_cast<int>(rng() % 4), false});
    }
    std::shuffle(edges.begin(), edges.end(), rng);
    // Vertices in a shuffled order too: sources, sinks and ties follow it.
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<int> at(n);
    for (int i = 0; i < n; ++i) at[order[i]] = i;
    std::vector<std::string> placed(n);
    for (int i = 0; i < n; ++i) placed[at[i]] = seqs[i];
    for (auto& e : edges) e.from = at[e.from], e.to = at[e.to];
    limits.push_back(std::vector<int>{1, 2, 3, 128}[round % 4]);
    graphs.push_back(std::make_unique<SeqGraphFixture>(placed, edges));
    const SeqGraphFixture& f = *graphs.back();
    out << "maxPaths " << limits.back() << '\n';
    for (const std::string& s : placed) out << "V " << s << '\n';
    for (const auto& e : f.g.edgeList()) {  // as the graph holds them (parallel ones merged)
      int a = 0, b = 0;
      for (int i = 0; i < n; ++i) a = f.v[i] == e.source ? i : a, b = f.v[i] == e.target ? i : b;
      out << "E " << a << ' ' << b << ' ' << e.data.multiplicity << ' ' << e.data.isRef << '\n';
    }
  }
  out.close();
  std::istringstream want(commandOutput(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                                        "/algo/assembler/local/paths_oracle.py < " + input));
  std::size_t compared = 0;
  for (std::size_t round = 0; round < graphs.size(); ++round) {
    SCOPED_TRACE(round);
    const auto got = best(*graphs[round], limits[round]);
    std::size_t i = 0;
    for (std::string line; std::getline(want, line) && line != "="; ++i) {
      std::istringstream w(line);
      int64_t key;
      int ref;
      std::string bases;
      w >> key >> ref >> bases;
      ASSERT_LT(i, got.size());
      EXPECT_EQ(got[i].seq, bases) << i;
      EXPECT_EQ(std::llround(got[i].score * 1e8), key) << i;
      EXPECT_EQ(got[i].isRef, ref == 1) << i;
    }
    EXPECT_EQ(i, got.size());
    compared += i;
  }
  EXPECT_GT(compared, 100u);
}
