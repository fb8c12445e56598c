// StoppingBoundary.cpp: the boundary is found block by block, tuning a working
// threshold until the block's early-stopping probability meets eta.
#include "algo/cnv/cbs/StoppingBoundary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include "base/math/Log10Math.h"

namespace cnv {

namespace {

constexpr double kLn10 = 2.302585092994046;
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// ln(x choose y); -infinity when it is undefined, so that its term vanishes.
double lnBinomial(int x, int y) {
  if (y < 0 || x < y) return kNegInf;
  return log10Binomial(x, y) * kLn10;
}

// ln(x choose 2) formed from the logarithms, -infinity below 2.
double lnPairs(int x) {
  if (x < 2) return kNegInf;
  return std::log(static_cast<double>(x)) + std::log(static_cast<double>(x - 1)) - std::log(2.0);
}

double lnCount(int x) { return x > 0 ? std::log(static_cast<double>(x)) : kNegInf; }

// ln(n!) for n = 0 .. size - 1, as lgammal_r gives them; the table is built
// once per boundary, where the bisections ask for a few million of them.
class LogFactorials {
 public:
  explicit LogFactorials(int size) : table_(static_cast<std::size_t>(size)) {
    for (int n = 0; n < size; ++n) {
      int sign;  // lgammal_r: plain lgammal writes the global signgam
      table_[static_cast<std::size_t>(n)] = lgammal_r(static_cast<long double>(n) + 1, &sign);
    }
  }
  long double operator()(int n) const { return table_[static_cast<std::size_t>(n)]; }

 private:
  std::vector<long double> table_;
};

// What one table's build keeps for its bisections: the log factorials and
// the distribution values of the block being built, by (i, drawn), which the
// secant steps of a block ask for again and again. Each build has its own.
struct BuildMemo {
  explicit BuildMemo(int nperm) : logFactorials(nperm + 1) {}
  LogFactorials logFactorials;
  std::unordered_map<std::uint64_t, double> blockCdfs;
};

// P(X <= x) for X hypergeometric: `marked` marked among `total`, `drawn`
// drawn. The point probability comes from log factorials and the rest of the
// lower tail from the ratio of neighbouring terms, summed until they no longer
// count; a general-purpose distribution function costs minutes over the table.
// With `logFactorials` null, each log factorial is computed.
double hypergeometricCdf(int x, int marked, int drawn, int total, const LogFactorials* logFactorials) {
  const int low = std::max(0, drawn + marked - total);
  if (x < low) return 0.0;
  if (x >= std::min(marked, drawn)) return 1.0;
  auto lnFact = [logFactorials](int n) {
    if (logFactorials != nullptr) return (*logFactorials)(n);
    int sign;  // lgammal_r: plain lgammal writes the global signgam
    return lgammal_r(static_cast<long double>(n) + 1, &sign);
  };
  const long double lnPoint = lnFact(marked) - lnFact(x) - lnFact(marked - x) + lnFact(total - marked) -
                              lnFact(drawn - x) - lnFact(total - marked - drawn + x) - lnFact(total) +
                              lnFact(drawn) + lnFact(total - drawn);
  long double sum = 1.0L;
  long double term = 1.0L;
  for (int y = x; y > low; --y) {
    term *= static_cast<long double>(y) * (total - marked - drawn + y) /
            (static_cast<long double>(marked - y + 1) * (drawn - y + 1));
    sum += term;
    if (term < sum * 1e-19L) break;
  }
  return static_cast<double>(std::exp(lnPoint) * sum);
}


int searchBoundary(int lo, int hi, int k, int nperm, int i, double eta, BuildMemo* memo) {
  while (hi - lo >= 2) {
    const int mid = (lo + hi) / 2;
    double f = 0.0;
    if (i >= k + mid - nperm) {
      if (memo != nullptr) {
        const std::uint64_t key = (static_cast<std::uint64_t>(i) << 32) | static_cast<std::uint32_t>(mid);
        auto [it, added] = memo->blockCdfs.try_emplace(key, 0.0);
        if (added) it->second = hypergeometricCdf(i, k, mid, nperm, &memo->logFactorials);
        f = it->second;
      } else {
        f = hypergeometricCdf(i, k, mid, nperm, nullptr);
      }
    }
    if (f <= eta) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

double blockExceedance(int nperm, int k, int* b, double eta, BuildMemo* memo) {
  for (int i = 0; i < k; ++i) {
    const int lo = i == 0 ? 1 : b[i - 1] + 1;
    b[i] = nperm - lo <= 1 ? nperm : searchBoundary(lo, nperm, k, nperm, i, eta, memo);
  }
  const double lnAll = lnBinomial(nperm, k);
  double p = 0.0;
  // Each part of the number of ways to reach b[i] with exactly i exceedances
  // adds its own term: ln(part) + ln C(N - b[i], k - i) - ln C(N, k).
  auto add = [&](double lnPart, int i) { p += std::exp(lnPart + lnBinomial(nperm - b[i], k - i) - lnAll); };
  for (int i = 0; i < k; ++i) {
    if (i == 0) {
      add(0.0, i);
    } else if (i == 1) {
      add(lnCount(b[0]), i);
    } else if (i == 2) {
      add(lnPairs(b[0]), i);
      add(lnCount(b[0]) + lnCount(b[1] - b[0]), i);
    } else {
      const int b3 = b[i - 3];
      const int b2 = b[i - 2];
      const int b1 = b[i - 1];
      add(lnBinomial(b3, i), i);
      add(lnBinomial(b3, i - 1) + lnCount(b1 - b3), i);
      add(lnBinomial(b3, i - 2) + lnCount(b2 - b3) + lnCount(b1 - b2), i);
      add(lnBinomial(b3, i - 2) + lnPairs(b2 - b3), i);
    }
  }
  return p;
}

}  // namespace

int boundarySearch(int lo, int hi, int k, int nperm, int i, double eta) {
  return searchBoundary(lo, hi, k, nperm, i, eta, nullptr);
}

double exceedanceProbability(int nperm, int k, int* b, double eta) {
  return blockExceedance(nperm, k, b, eta, nullptr);
}

std::vector<int> buildStoppingBoundary(int nperm, double alpha, double eta) {
  // A negative alpha leaves no block (or a negative count of them): the first
  // entry would be written past an empty table and the test would read there.
  if (!(std::floor(nperm * alpha) >= 0)) {
    char text[128];
    std::snprintf(text, sizeof text, "Segmentation needs alpha of at least 0; got %g.", alpha);
    throw std::invalid_argument(text);
  }
  BuildMemo memo(nperm);
  const int a = static_cast<int>(std::floor(nperm * alpha)) + 1;
  std::vector<int> boundary(static_cast<size_t>(a) * (a + 1) / 2, 0);
  boundary[0] = nperm - static_cast<int>(nperm * eta);
  double working = eta;
  for (int j = 2; j <= a; ++j) {
    int* block = boundary.data() + j * (j - 1) / 2;
    memo.blockCdfs.clear();  // k, the block size, is part of every cached value
    // The bracket's upper start is 1.1 rounded to single precision: the
    // established tables are built with that factor, and the double 1.1 moves
    // the thresholds of the later blocks enough to shift 11 of the default
    // table's 5151 entries by one permutation.
    double hi = static_cast<double>(1.1F) * working;
    double phi = blockExceedance(nperm, j, block, hi, &memo);
    double lo = 0.25 * working;
    double plo = blockExceedance(nperm, j, block, lo, &memo);
    // Secant steps kept inside a shrinking bracket; the block keeps the
    // entries of the last threshold tried, which carries over to the next.
    while ((hi - lo) / lo > 0.01) {
      working = lo + (eta - plo) * (hi - lo) / (phi - plo);
      const double p = blockExceedance(nperm, j, block, working, &memo);
      if (p > eta) {
        hi = working;
        phi = p;
      } else {
        lo = working;
        plo = p;
      }
    }
  }
  return boundary;
}

const std::vector<int>& sharedStoppingBoundary(int nperm, double alpha, double eta) {
  struct Entry {
    std::once_flag built;
    std::vector<int> table;
  };
  // Map nodes never move: a table handed out stays where it is until exit.
  static std::mutex mutex;
  static std::map<std::tuple<int, double, double>, Entry> tables;
  Entry* entry;
  {
    std::lock_guard<std::mutex> lock(mutex);
    entry = &tables[{nperm, alpha, eta}];
  }
  // A build that throws leaves the flag unset; the next caller throws too.
  std::call_once(entry->built, [&] { entry->table = buildStoppingBoundary(nperm, alpha, eta); });
  return entry->table;
}

}  // namespace cnv
