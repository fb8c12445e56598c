// RankSumFromListsTest.cpp: the rank-sum z-score of two lists of doubles,
// checked against a scipy recomputation and for its ties and empty lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "algo/annotator/ReadEvidence.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const int kContinuity = -1;

double z(const std::vector<double>& a, const std::vector<double>& b) {
  return rankSumZScoreFromLists(&kContinuity, a, b);
}

std::string joined(const std::vector<double>& v) {
  std::string s;
  char buf[40];
  for (double x : v) {
    std::snprintf(buf, sizeof buf, "%s%.17g", s.empty() ? "" : ",", x);
    s += buf;
  }
  return s;
}

}  // namespace

// Random integer and real lists with many ties, small (exact) and large
// (normal approximation) groups, recomputed with scipy.
TEST(RankSumFromListsTest, AgreesWithScipy) {
  if (std::system("/usr/bin/python3 -c 'import scipy' 2>/dev/null") != 0) FAIL() << "python3-scipy is missing: scripts/setup installs it";
  TempDir dir;
  const std::string path = dir.path() + "/cases.tsv";
  std::FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::mt19937 gen(12345);
  const int sizes[][2] = {{1, 1}, {1, 5}, {3, 4}, {9, 9}, {5, 9}, {9, 10}, {10, 2}, {12, 30}, {40, 25}, {60, 60}};
  for (const auto& size : sizes) {
    for (int round = 0; round < 6; ++round) {
      // Integer qualities from a small range (ties), then reals on a coarse grid
      // (ties too), then reals without ties.
      const int kind = round % 3;
      auto draw = [&]() -> double {
        if (kind == 0) return static_cast<double>(std::uniform_int_distribution<int>(20, 30)(gen));
        if (kind == 1) return 0.37 * std::uniform_int_distribution<int>(-4, 6)(gen);
        return std::uniform_real_distribution<double>(-5, 5)(gen);
      };
      std::vector<double> a(static_cast<std::size_t>(size[0])), b(static_cast<std::size_t>(size[1]));
      std::generate(a.begin(), a.end(), draw);
      std::generate(b.begin(), b.end(), draw);
      std::fprintf(out, "%s\t%s\t%.17g\n", joined(a).c_str(), joined(b).c_str(), z(a, b));
    }
  }
  std::fclose(out);
  const CommandResult r = runCommand(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                                     "/algo/annotator/ranksum_oracle.py " + path + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(RankSumFromListsTest, OrderOfTheListsDoesNotMatter) {
  std::vector<double> a{3.5, 1, 2, 2, 7, 3.5, 9, 1, 1, 4, 6, 2.25};
  std::vector<double> b{2, 8, 3.5, 5, 5, 0.5, 2.25, 7, 7, 1, 10};
  const double want = z(a, b);
  std::mt19937 gen(7);
  for (int i = 0; i < 5; ++i) {
    std::shuffle(a.begin(), a.end(), gen);
    std::shuffle(b.begin(), b.end(), gen);
    EXPECT_EQ(z(a, b), want);
  }
  EXPECT_LT(z(b, a) * want, 0) << "swapping the lists turns the sign";
}

TEST(RankSumFromListsTest, EqualDoublesTieAndNeighboursDoNot) {
  const double x = 0.1 + 0.2;  // not 0.3: one ulp above it
  const double next = std::nextafter(x, 1.0);
  // One of each list at x: a tie below 1 and 5.
  EXPECT_EQ(z({x, 5}, {x, 1}), z({0, 5}, {0, 1}));
  // One ulp apart is an ordinary order: x, next, 1, 5.
  EXPECT_EQ(z({next, 5}, {x, 1}), z({1, 3}, {0, 2}));
  EXPECT_NE(z({next}, {x}), z({x}, {x}));
}

TEST(RankSumFromListsTest, EmptyListsAndFullTies) {
  EXPECT_TRUE(std::isnan(z({}, {1, 2})));
  EXPECT_TRUE(std::isnan(z({1, 2}, {})));
  EXPECT_TRUE(std::isnan(z({1, std::nan("")}, {1, 2})));
  EXPECT_EQ(z({4, 4, 4}, {4, 4}), 0);                                    // exact
  EXPECT_EQ(z(std::vector<double>(12, 2.5), std::vector<double>(15, 2.5)), 0);  // normal approximation
}
