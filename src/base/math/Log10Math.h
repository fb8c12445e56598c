// Log10Math.h: arithmetic on probabilities stored as base-10 logarithms, and
// cached log10 of integers and factorials with the binomial terms built on them.
#pragma once
#include <cfloat>
#include <cmath>
#include <span>

// -infinity stands for probability 0 throughout. Every function may run on
// any thread.

// log10 of the sum of 10^x over `values`; -infinity for an empty range.
double log10Sum(std::span<const double> values);

// log10(10^a + 10^b) from a table with a step of 1e-4 in a - b (error below
// 3e-5); the smaller term is dropped once it is 8 orders of magnitude down.
// A NaN argument gives NaN.
inline double log10Add(double a, double b);
inline float log10AddFloat(float a, float b);

// Normalises `values` in place: with `subtractMaxOnly`, subtracts the maximum;
// otherwise scales the probabilities to sum to 1, leaving them as log10 values
// when `stayInLog10`, else as linear probabilities.
void normalizeLog10(std::span<double> values, bool stayInLog10, bool subtractMaxOnly);

double log10Int(int n);        // log10(n); NaN for n < 0, -infinity for 0
double log10Factorial(int n);  // log10(n!); NaN for n < 0
double log10Binomial(int n, int k);  // log10(n choose k); NaN unless 0 <= k <= n
// log10 of the probability of k successes in n trials, each of probability
// 10^log10p. NaN when that probability is above 1 (beyond rounding) or k is
// outside 0..n. Certain outcomes give exactly 0, impossible ones -infinity.
double log10BinomialProbability(int n, int k, double log10p);

// Makes log10Int and log10Factorial table reads up to n - 1 (the values past
// the table are computed otherwise: log-gamma for the factorials). Safe while
// other threads read the tables: a grown table is published whole.
void growLog10Tables(int n);

namespace log10_detail {
inline constexpr int kAddTableSize = 80001;
// Entry j = log10(1 + 10^(-j / 10000)). Filling it costs about as much CPU as
// the rest of start-up together, so it is filled on first use rather than
// before main: a run that never adds in log space (a BAM copy, a read metric)
// does not pay for it.
struct AddTables {
  AddTables();
  double values[kAddTableSize];
  float valuesFloat[kAddTableSize];
};
// Thread-safe: the first caller fills the tables while any others wait.
inline const AddTables& addTables() {
  static const AddTables tables;
  return tables;
}
}  // namespace log10_detail

inline double log10Add(double a, double b) {
  if (std::isunordered(a, b)) return a + b;
  double hi = a < b ? b : a;
  double lo = a < b ? a : b;
  if (lo < -DBL_MAX) return hi;
  double d = hi - lo;
  if (!(d < 8)) return hi;  // also +inf + +inf, whose difference is NaN
  return hi + log10_detail::addTables().values[static_cast<int>(d * 10000 + 0.5)];
}

inline float log10AddFloat(float a, float b) {
  if (std::isunordered(a, b)) return a + b;
  float hi = a < b ? b : a;
  float lo = a < b ? a : b;
  if (lo < -FLT_MAX) return hi;
  float d = hi - lo;
  if (!(d < 8)) return hi;
  return hi + log10_detail::addTables().valuesFloat[static_cast<int>(static_cast<double>(d) * 10000 + 0.5)];
}
