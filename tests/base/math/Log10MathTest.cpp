// Log10MathTest.cpp: log-space sums, the log10 tables and binomial terms
// against plain double-precision formulas and scipy's log-gamma.
#include "base/math/Log10Math.h"

#include "SpecialFunctionsTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double directLog10Sum(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += std::pow(10.0, x);
  return std::log10(s);
}

}  // namespace

TEST(Log10MathTest, AddEdgesAndTableSteps) {
  EXPECT_EQ(log10Add(-kInf, -3.5), -3.5);
  EXPECT_EQ(log10Add(-3.5, -kInf), -3.5);
  EXPECT_EQ(log10Add(-kInf, -kInf), -kInf);
  EXPECT_EQ(log10Add(0, 0), std::log10(2.0));
  EXPECT_EQ(log10Add(0, -8), 0);
  EXPECT_EQ(log10Add(0, -7.99995), std::log10(1 + std::pow(10.0, -80000 * 1e-4)));  // last entry
  EXPECT_EQ(log10Add(kInf, 2), kInf);
  EXPECT_EQ(log10Add(kInf, kInf), kInf);  // a NaN difference must not index the table
  EXPECT_EQ(log10AddFloat(0.f, 0.f), static_cast<float>(std::log10(2.0)));
  EXPECT_EQ(log10AddFloat(-INFINITY, -1.5f), -1.5f);
  EXPECT_EQ(log10AddFloat(INFINITY, INFINITY), INFINITY);
  for (double nan : {std::nan(""), -std::nan("")})
    for (double other : {0.0, -kInf, kInf, -3.0}) {
      EXPECT_TRUE(std::isnan(log10Add(nan, other))) << other;
      EXPECT_TRUE(std::isnan(log10Add(other, nan))) << other;
      EXPECT_TRUE(std::isnan(log10AddFloat(static_cast<float>(nan), static_cast<float>(other)))) << other;
      EXPECT_TRUE(std::isnan(log10AddFloat(static_cast<float>(other), static_cast<float>(nan)))) << other;
    }
}

TEST(Log10MathTest, AddAndSumMatchDirectSums) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> value(-12, 3);
  for (int i = 0; i < 20000; ++i) {
    double a = value(rng), b = value(rng);
    double exact = directLog10Sum({a, b});
    // The table has a step of 1e-4 in the difference, and the slope of
    // log10(1 + 10^-d) is at most 1/2.
    EXPECT_NEAR(log10Add(a, b), exact, 2.6e-5);
    EXPECT_NEAR(log10AddFloat(static_cast<float>(a), static_cast<float>(b)), exact, 2.6e-5 + 2e-6);
    std::vector<double> v(1 + i % 7);
    for (double& x : v) x = value(rng);
    EXPECT_NEAR(log10Sum(v), directLog10Sum(v), 1e-13);
  }
  // Far below the range of pow(10, x): the maximum is factored out.
  std::vector<double> tiny = {-5000, -5000, -5001};
  EXPECT_NEAR(log10Sum(tiny), -5000 + std::log10(2.1), 1e-12);
  EXPECT_EQ(log10Sum(std::vector<double>{-kInf, -kInf}), -kInf);
  EXPECT_EQ(log10Sum(std::vector<double>{}), -kInf);
  EXPECT_EQ(log10Sum(std::vector<double>{0, 0}), std::log10(2.0));
}

// The add table is filled on first use. In a fresh process (the threadsafe
// style runs the statement in a new copy of this test program), eight threads
// make the first calls at once: each must see the whole table, the last entry
// included, not a half-filled or empty one.
TEST(Log10MathTest, AddTableFilledOnceWhenFirstUsedByManyThreadsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> go{false};
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
          threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int j = 79999 - t; j >= 0; j -= 97) {
              const double d = j * 1e-4;
              const double want = std::log10(1 + std::pow(10.0, -j * 1e-4));
              // An unfilled entry (0) is off by more than 4e-9 even at the
              // table's far end; the float path may land one entry over.
              if (std::abs(log10Add(0, -d) - want) > 1e-12 ||
                  std::abs(log10AddFloat(0.f, static_cast<float>(-d)) - want) > 2.6e-5)
                ++wrong;
            }
          });
        go = true;
        for (std::thread& thread : threads) thread.join();
        std::exit(wrong.load() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Log10MathTest, Normalize) {
  std::vector<double> v = {0, 0};
  normalizeLog10(v, true, false);
  EXPECT_NEAR(v[0], -0.30103, 1e-5);
  EXPECT_EQ(v[0], v[1]);
  v = {0, 0};
  normalizeLog10(v, false, false);
  EXPECT_EQ(v, (std::vector<double>{0.5, 0.5}));
  v = {-3, -1, -kInf, -2};
  normalizeLog10(v, false, true);
  EXPECT_EQ(v, (std::vector<double>{-2, 0, -kInf, -1}));
  v = {-3, -1, -kInf, -2};
  normalizeLog10(v, false, false);
  EXPECT_NEAR(v[0] + v[1] + v[2] + v[3], 1, 1e-15);
  EXPECT_NEAR(v[1] / v[0], 100, 1e-12);
  EXPECT_EQ(v[2], 0);
  std::vector<double> empty;
  normalizeLog10(empty, true, false);
}

TEST(Log10MathTest, IntegersAndFactorials) {
  EXPECT_TRUE(std::isnan(log10Int(-1)));
  EXPECT_EQ(log10Int(0), -kInf);
  EXPECT_TRUE(std::isnan(log10Factorial(-1)));
  EXPECT_EQ(log10Factorial(0), 0);
  EXPECT_EQ(log10Factorial(1), 0);
  long double sum = 0;
  for (int n = 1; n <= 3000; ++n) {
    sum += std::log10(static_cast<long double>(n));
    EXPECT_NEAR(log10Int(n), std::log10(static_cast<double>(n)), 1e-15 * std::log10(n + 1.0)) << n;
    EXPECT_NEAR(log10Factorial(n), static_cast<double>(sum), 1e-13 * static_cast<double>(sum)) << n;
  }
  // Beyond the table: log-gamma, against scipy.
  for (const auto& row : specialFunctionRows("log10fact")) {
    double expected = std::stod(row[1]);
    EXPECT_NEAR(log10Factorial(std::stoi(row[0])), expected, 2e-15 * expected) << row[0];
  }
  EXPECT_NEAR(log10Factorial(201) - log10Factorial(200), std::log10(201.0), 1e-12);
}

TEST(Log10MathTest, GrownTablesAgreeWithComputedValues) {
  double before[3] = {log10Factorial(1000), log10Int(999), log10Factorial(4999)};
  growLog10Tables(5000);
  EXPECT_NEAR(log10Factorial(1000), before[0], 1e-14 * before[0]);
  EXPECT_EQ(log10Int(999), before[1]);
  EXPECT_NEAR(log10Factorial(4999), before[2], 1e-14 * before[2]);
  growLog10Tables(10);  // never shrinks
  EXPECT_NEAR(log10Factorial(4999), before[2], 1e-14 * before[2]);
}

// Algorithms set up side by side: one grows the tables while others read
// them. A reader must never see an entry that is not filled yet, nor storage
// that was replaced under it; log10Int is std::log10 in and past the table.
TEST(Log10MathTest, ReadersSeeFilledValuesWhileTheTablesGrow) {
  std::atomic<bool> growing{true};
  std::atomic<int> started{0}, wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      ++started;
      for (unsigned i = t; growing.load(std::memory_order_relaxed); ++i) {
        const int k = 30000 + static_cast<int>(i * 7919u % 40000u);
        if (log10Int(k) != std::log10(static_cast<double>(k))) ++wrong;
      }
    });
  while (started.load() < 4) std::this_thread::yield();
  for (int n = 32000; n <= 70000; n += 2000) growLog10Tables(n);
  growing = false;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Log10MathTest, BinomialTerms) {
  EXPECT_TRUE(std::isnan(log10Binomial(3, 5)));
  EXPECT_TRUE(std::isnan(log10Binomial(-1, 0)));
  EXPECT_TRUE(std::isnan(log10Binomial(5, -1)));
  EXPECT_NEAR(log10Binomial(10, 3), std::log10(120.0), 1e-14);
  EXPECT_EQ(log10Binomial(7, 0), 0);

  struct Case { int n, k; double p; };
  const Case cases[] = {{10, 3, 0.2}, {1, 1, 0.5}, {30, 0, 0.01}, {30, 30, 0.99}, {250, 100, 0.37}, {5, 2, 1e-10}};
  for (const Case& c : cases) {
    long double choose = 0;  // log10 of n! / (k! (n - k)!)
    for (int i = 1; i <= c.n; ++i)
      choose += std::log10(static_cast<long double>(i)) * (1 - (i <= c.k) - (i <= c.n - c.k));
    double direct = static_cast<double>(choose) + c.k * std::log10(c.p) + (c.n - c.k) * std::log10(1 - c.p);
    EXPECT_NEAR(log10BinomialProbability(c.n, c.k, std::log10(c.p)), direct, 1e-11) << c.n << " " << c.k;
  }

  // Certain outcomes are exactly 0 and impossible ones -infinity, never 0 * -infinity.
  EXPECT_EQ(log10BinomialProbability(5, 0, -kInf), 0);       // p = 0: no successes is certain
  EXPECT_EQ(log10BinomialProbability(0, 0, -kInf), 0);
  EXPECT_EQ(log10BinomialProbability(5, 5, -kInf), -kInf);   // p = 0: all successes impossible
  EXPECT_EQ(log10BinomialProbability(5, 5, 0), 0);           // p = 1: all successes certain
  EXPECT_EQ(log10BinomialProbability(5, 4, 0), -kInf);
  EXPECT_NEAR(log10BinomialProbability(5, 5, 5e-19), 0, 1e-17);  // p above 1 only by rounding
  EXPECT_EQ(log10BinomialProbability(5, 4, 5e-19), -kInf);
  EXPECT_TRUE(std::isnan(log10BinomialProbability(5, 5, 1e-17)));
  EXPECT_TRUE(std::isnan(log10BinomialProbability(5, 6, -0.3)));
}
