// StoppingBoundaryTest.cpp: the sequential stopping boundary against DNAcopy's
// getbdry, and the table's one-block case and shape, and the one table per
// parameters that threads share.
#include "algo/cnv/cbs/StoppingBoundary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace cnv;

struct Reference {
  double eta;
  int nperm;
  int blocks;
  std::vector<int> entries;
};

// Lines of tests/data/algo/cnv/make_stopping_boundary_reference.R.
std::vector<Reference> dnacopyBoundaries() {
  std::vector<Reference> out;
  std::ifstream in(std::string(KESTROVA_TEST_DATA) + "/algo/cnv/stopping_boundary_reference.txt");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Reference r;
    words >> r.eta >> r.nperm >> r.blocks;
    for (int v; words >> v;) r.entries.push_back(v);
    out.push_back(std::move(r));
  }
  return out;
}

int blockStart(int j) { return j * (j - 1) / 2; }

TEST(StoppingBoundaryTest, EqualsDnacopy) {
  const std::vector<Reference> refs = dnacopyBoundaries();
  ASSERT_EQ(refs.size(), 4u);
  for (const Reference& r : refs) {
    SCOPED_TRACE("nperm=" + std::to_string(r.nperm) + " blocks=" + std::to_string(r.blocks));
    // alpha such that floor(nperm * alpha) + 1 = blocks
    EXPECT_EQ(buildStoppingBoundary(r.nperm, (r.blocks - 1) / static_cast<double>(r.nperm), r.eta), r.entries);
  }
}

TEST(StoppingBoundaryTest, BlocksRiseStrictlyBelowNpermAndOneBlockStopsAtFirstExceedance) {
  const std::vector<int> stoppingBoundary = buildStoppingBoundary(10000, 0.01, 0.05);
  ASSERT_EQ(stoppingBoundary.size(), 5151u);
  EXPECT_EQ(stoppingBoundary[0], 9500);
  for (int j = 2; j <= 101; ++j) {
    for (int i = 1; i < j; ++i) {
      const int prev = stoppingBoundary[blockStart(j) + i - 1];
      const int cur = stoppingBoundary[blockStart(j) + i];
      if (prev < 10000) {
        EXPECT_LT(prev, cur) << "block " << j << " entry " << i;
      } else {
        EXPECT_EQ(cur, 10000) << "block " << j << " entry " << i;
      }
    }
  }
  EXPECT_EQ(buildStoppingBoundary(50, 0.01, 0.05), std::vector<int>{48});  // nperm * alpha < 1
  EXPECT_EQ(buildStoppingBoundary(50, 0.0, 0.05), std::vector<int>{48});
  for (double alpha : {-0.00005, -0.5}) EXPECT_THROW(buildStoppingBoundary(10000, alpha, 0.05), std::invalid_argument);
}

TEST(StoppingBoundaryTest, SearchAnswersNpermWithinOneOfIt) {
  EXPECT_EQ(boundarySearch(9999, 10000, 5, 10000, 3, 0.05), 10000);
  EXPECT_EQ(boundarySearch(10000, 10000, 5, 10000, 3, 0.05), 10000);
  int block[3];
  // 8 draws of 10 always meet one of 3 marked items; the next entries start
  // within 1 of N (and past it) and are N.
  exceedanceProbability(10, 3, block, 1e-9);
  EXPECT_EQ(std::vector<int>(block, block + 3), (std::vector<int>{8, 10, 10}));
}

// Each set of parameters has its own table, whatever was asked for before
// (a later job with other parameters never reads an earlier job's table),
// built once while threads asking at the same time wait for it.
TEST(StoppingBoundaryTest, SharedTableIsThatOfItsParametersAndBuiltOnce) {
  struct Case {
    int nperm;
    double alpha, eta;
  };
  const Case cases[] = {{1000, 0.01, 0.05}, {1000, 0.02, 0.05}, {1000, 0.005, 0.05}, {1000, 0.01, 0.1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.alpha) + " " + std::to_string(c.eta));
    std::vector<const std::vector<int>*> got(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
      threads.emplace_back([&, i] { got[i] = &sharedStoppingBoundary(c.nperm, c.alpha, c.eta); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(*got[0], buildStoppingBoundary(c.nperm, c.alpha, c.eta));
    for (const std::vector<int>* g : got) EXPECT_EQ(g, got[0]);
  }
  EXPECT_THROW(sharedStoppingBoundary(1000, -0.5, 0.05), std::invalid_argument);
}

}  // namespace
