// RankSum.cpp: exact and approximate rank-sum z-scores.
#include "base/math/RankSum.h"

#include "base/math/ErfcInv.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr int kExactMax = 9;  // both groups at most this size: exact distribution

// 2U of group 1: twice its rank sum (a tied run of f values after b smaller
// ones gives each twice its mid-rank, f + 2b + 1) less m1 (m1 + 1).
std::int64_t twiceU(int m1, const std::vector<std::pair<int, int>>& groups) {
  std::int64_t sum = 0, before = 0;
  for (const auto& [g1, g2] : groups) {
    std::int64_t f = g1 + g2;
    sum += g1 * (f + 2 * before + 1);
    before += f;
  }
  return sum - static_cast<std::int64_t>(m1) * (m1 + 1);
}

double exactZ(int m1, int m2, const std::vector<std::pair<int, int>>& groups) {
  const int n = m1 + m2;
  // Twice the mid-rank of every pooled position, in ascending order.
  int rank2[2 * kExactMax];
  int pos = 0;
  for (const auto& [g1, g2] : groups) {
    int f = g1 + g2;
    for (int i = 0; i < f; ++i) rank2[pos + i] = f + 2 * pos + 1;
    pos += f;
  }
  // ways[k][r]: the number of ways to give k of the positions seen so far to
  // group 1 with their twice-ranks summing to r. Counting by dynamic programming
  // gives the same distribution as enumerating all (n choose m1) labellings.
  const int width = n * (n + 1) + 1;  // the twice-ranks of all positions sum to n (n + 1)
  std::vector<std::int64_t> ways(static_cast<std::size_t>(m1 + 1) * width, 0);
  auto at = [&](int k, int r) -> std::int64_t& { return ways[static_cast<std::size_t>(k) * width + r]; };
  at(0, 0) = 1;
  int maxSum = 0;
  for (int p = 0; p < n; ++p) {
    maxSum += rank2[p];
    for (int k = std::min(p + 1, m1); k >= 1; --k)
      for (int r = maxSum; r >= rank2[p]; --r) at(k, r) += at(k - 1, r - rank2[p]);
  }
  const std::int64_t observed = twiceU(m1, groups) + static_cast<std::int64_t>(m1) * (m1 + 1);
  std::int64_t below = 0, equal = 0, total = 0;
  for (int r = 0; r <= maxSum; ++r) {
    std::int64_t w = at(m1, r);
    total += w;
    if (r < observed) below += w;
    else if (r == observed) equal += w;
  }
  // Standard normal quantile of the mid-p value (below + equal / 2) / total.
  return -1.4142135623730951 * erfcInv(static_cast<double>(2 * below + equal) / static_cast<double>(total));
}

}  // namespace

double rankSumZScore(const int* direction, int m1, int m2, const std::vector<std::pair<int, int>>& groups) {
  if (m1 <= 0 || m2 <= 0) return std::numeric_limits<double>::quiet_NaN();
  std::int64_t n1 = 0, n2 = 0;
  for (const auto& [g1, g2] : groups) {
    if (g1 < 0 || g2 < 0) return std::numeric_limits<double>::quiet_NaN();
    n1 += g1;
    n2 += g2;
  }
  if (n1 != m1 || n2 != m2) return std::numeric_limits<double>::quiet_NaN();
  if (m1 <= kExactMax && m2 <= kExactMax) return exactZ(m1, m2, groups);

  const std::int64_t u2 = twiceU(m1, groups);
  const std::int64_t n = static_cast<std::int64_t>(m1) + m2;
  std::int64_t ties = 0;
  for (const auto& [g1, g2] : groups) {
    std::int64_t f = g1 + g2;
    ties += f * (f * f - 1);
  }
  const std::int64_t d = n * (n * n - 1);
  if (ties == d) return 0;
  const std::int64_t mean2 = static_cast<std::int64_t>(m1) * m2;
  const int hint = direction ? *direction : 0;
  const std::int64_t delta = hint != 0 ? hint : u2 - mean2;
  const int c = (delta > 0) - (delta < 0);
  const double variance = static_cast<double>(mean2) * static_cast<double>(n + 1) *
                          (1 - static_cast<double>(ties) / static_cast<double>(d)) / 3;
  return static_cast<double>(u2 - mean2 - c) / std::sqrt(variance);
}
