// RankSumTest.cpp: the exact rank-sum path against brute-force enumeration,
// the normal approximation against scipy's Mann-Whitney test.
#include "base/math/RankSum.h"

#include "SpecialFunctionsTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Groups = std::vector<std::pair<int, int>>;

// Mid-p value of group 1's U by trying every split of the pooled values into
// groups of m1 and m2, with U counted pair by pair (ties count 1/2).
double bruteForceMidP(const std::vector<int>& pooled, int m1, double observedTwiceU) {
  const int n = static_cast<int>(pooled.size());
  long below = 0, equal = 0, total = 0;
  for (unsigned mask = 0; mask < (1u << n); ++mask) {
    if (__builtin_popcount(mask) != m1) continue;
    long twiceU = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        if ((mask >> i & 1) && !(mask >> j & 1))
          twiceU += pooled[i] > pooled[j] ? 2 : pooled[i] == pooled[j] ? 1 : 0;
    ++total;
    if (twiceU < observedTwiceU) ++below;
    else if (twiceU == observedTwiceU) ++equal;
  }
  return (below + equal / 2.0) / total;
}

}  // namespace

TEST(RankSumTest, ExactPathMatchesEnumeration) {
  std::mt19937 rng(7);
  const std::pair<int, int> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {3, 4}, {5, 5}, {9, 8}, {9, 9}, {2, 7}};
  for (auto [m1, m2] : sizes)
    for (int levels : {2, 5, 100}) {
      std::vector<int> a(m1), b(m2);
      for (int& v : a) v = rng() % levels;
      for (int& v : b) v = rng() % levels;
      Groups groups;
      for (int v = 0; v < levels; ++v) {
        int g1 = std::count(a.begin(), a.end(), v), g2 = std::count(b.begin(), b.end(), v);
        if (g1 + g2) groups.emplace_back(g1, g2);
      }
      long twiceU = 0;
      for (int x : a)
        for (int y : b) twiceU += x > y ? 2 : x == y ? 1 : 0;
      std::vector<int> pooled = a;
      pooled.insert(pooled.end(), b.begin(), b.end());
      double p = bruteForceMidP(pooled, m1, twiceU);

      std::ostringstream trace;
      trace << m1 << "x" << m2 << " levels " << levels;
      SCOPED_TRACE(trace.str());
      double z = rankSumZScore(nullptr, m1, m2, groups);
      // z is the normal quantile of p: invert it with the C library's erfc.
      EXPECT_NEAR(0.5 * std::erfc(-z / std::sqrt(2.0)), p, 1e-13 + 1e-12 * p);
      int hint = -1;
      EXPECT_EQ(rankSumZScore(&hint, m1, m2, groups), z);  // the exact path ignores the hint
    }
}

TEST(RankSumTest, NormalApproximationMatchesScipy) {
  auto rows = specialFunctionRows("ranksum");
  ASSERT_GT(rows.size(), 20u);
  for (const auto& row : rows) {
    int direction = std::stoi(row[0]), m1 = std::stoi(row[1]), m2 = std::stoi(row[2]);
    Groups groups;
    std::istringstream in(row[3]);
    for (std::string g; std::getline(in, g, ',');)
      groups.emplace_back(std::stoi(g), std::stoi(g.substr(g.find(':') + 1)));
    SCOPED_TRACE(row[3]);
    EXPECT_NEAR(rankSumZScore(&direction, m1, m2, groups), std::stod(row[4]), 1e-9);
  }
}

TEST(RankSumTest, DegenerateInputs) {
  EXPECT_TRUE(std::isnan(rankSumZScore(nullptr, 3, 0, {{3, 0}})));
  EXPECT_TRUE(std::isnan(rankSumZScore(nullptr, 0, 3, {{0, 3}})));
  EXPECT_TRUE(std::isnan(rankSumZScore(nullptr, 2, 2, {{1, 1}})));  // counts short of the sizes
  EXPECT_TRUE(std::isnan(rankSumZScore(nullptr, 20, 20, {{20, 19}})));
  int up = 1;
  EXPECT_EQ(rankSumZScore(&up, 10, 30, {{10, 30}}), 0);  // every value tied
  EXPECT_EQ(rankSumZScore(nullptr, 9, 9, {{9, 9}}), 0);
  // 9 and 9 is exact (a complete separation has mid-p 1/2 / 48620); 10 is not.
  EXPECT_NEAR(rankSumZScore(nullptr, 9, 9, {{0, 9}, {9, 0}}), 4.2586375161, 1e-9);
  // Tie term 9 * 80 + 10 * 99 against 19 * 360.
  EXPECT_NEAR(rankSumZScore(nullptr, 10, 9, {{0, 9}, {10, 0}}), 89 / std::sqrt(90 * 20 * (1 - 1710 / 6840.0) / 3), 1e-12);
}
