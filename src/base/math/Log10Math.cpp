// Log10Math.cpp: the log10 tables and the operations that do not fit inline.
#include "base/math/Log10Math.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

log10_detail::AddTables::AddTables() {
  for (int j = 0; j < kAddTableSize; ++j) {
    double v = std::log10(1 + std::pow(10.0, -j * 1e-4));
    values[j] = v;
    valuesFloat[j] = static_cast<float>(v);
  }
}

namespace {

constexpr double kInvLn10 = 0.4342944819032518;
constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Entry i of `log10` is log10(i), of `factorial` log10(i!), for i < size.
struct Log10Tables {
  std::size_t size;
  std::unique_ptr<double[]> log10, factorial;
  // The table this one replaced: readers on other threads may still hold it,
  // so it lives as long as the process, reachable from the current one.
  std::unique_ptr<const Log10Tables> retired;
};
// Published whole once filled; a grown table never replaces the storage of
// the one it extends, which a reader on another thread may still be using
// (the algorithms' set-ups grow it side by side). Null before the first
// growth: every value is computed then.
std::atomic<const Log10Tables*> gTables{nullptr};
std::mutex gGrowing;

bool buildTables() {
  growLog10Tables(201);
  return true;
}

[[maybe_unused]] const bool gTablesBuilt = buildTables();

double maxOf(std::span<const double> values) {
  double m = values[0];
  for (double v : values) m = std::max(m, v);
  return m;
}

}  // namespace

double log10Sum(std::span<const double> values) {
  if (values.empty()) return kNegInf;
  double m = maxOf(values);
  if (m < -DBL_MAX) return m;
  double sum = 0;
  for (double v : values) sum += std::pow(10.0, v - m);
  return m + std::log10(sum);
}

void normalizeLog10(std::span<double> values, bool stayInLog10, bool subtractMaxOnly) {
  if (values.empty()) return;
  double m = maxOf(values);
  if (subtractMaxOnly) {
    for (double& v : values) v -= m;
    return;
  }
  double sum = 0;
  for (double v : values) sum += std::pow(10.0, v - m);
  double s = m + std::log10(sum);
  for (double& v : values) v = stayInLog10 ? v - s : std::pow(10.0, v - s);
}

double log10Int(int n) {
  if (n < 0) return kNaN;
  const Log10Tables* t = gTables.load(std::memory_order_acquire);
  if (t != nullptr && static_cast<std::size_t>(n) < t->size) return t->log10[n];
  return std::log10(static_cast<double>(n));
}

double log10Factorial(int n) {
  if (n < 0) return kNaN;
  const Log10Tables* t = gTables.load(std::memory_order_acquire);
  if (t != nullptr && static_cast<std::size_t>(n) < t->size) return t->factorial[n];
  int sign;  // lgamma_r: plain lgamma writes the global signgam, a race between threads
  return lgamma_r(static_cast<double>(n) + 1, &sign) * kInvLn10;
}

double log10Binomial(int n, int k) {
  if (n < k || n < 0 || k < 0) return kNaN;
  return log10Factorial(n) - log10Factorial(k) - log10Factorial(n - k);
}

double log10BinomialProbability(int n, int k, double log10p) {
  if (log10p > 1e-18) return kNaN;
  // A probability at 1 (or above it only by rounding) leaves no chance of failure.
  double log10q = log10p >= 0 ? kNegInf : std::log10(1 - std::pow(10.0, log10p));
  double result = log10Binomial(n, k);
  // A term with no occurrences contributes factor 1 even when its probability
  // is 0: 0 * -infinity would be NaN.
  if (k != 0) result += k * log10p;
  if (n != k) result += (n - k) * log10q;
  return result;
}

void growLog10Tables(int n) {
  std::lock_guard<std::mutex> lock(gGrowing);
  const Log10Tables* old = gTables.load(std::memory_order_acquire);
  const std::size_t have = old != nullptr ? old->size : 0;
  if (n <= 0 || static_cast<std::size_t>(n) <= have) return;
  auto grown = std::make_unique<Log10Tables>();
  grown->size = static_cast<std::size_t>(n);
  grown->log10 = std::make_unique<double[]>(grown->size);
  grown->factorial = std::make_unique<double[]>(grown->size);
  // The same sums in the same order as the table it extends had.
  if (have > 0) {
    std::copy_n(old->log10.get(), have, grown->log10.get());
    std::copy_n(old->factorial.get(), have, grown->factorial.get());
  } else {
    grown->log10[0] = kNegInf;
    grown->factorial[0] = 0;
  }
  for (std::size_t i = std::max<std::size_t>(have, 1); i < grown->size; ++i) {
    grown->log10[i] = std::log10(static_cast<double>(i));
    grown->factorial[i] = grown->factorial[i - 1] + grown->log10[i];
  }
  // The old table is kept (a reader may hold it): a few per run, small.
  grown->retired.reset(old);
  gTables.store(grown.release(), std::memory_order_release);
}
