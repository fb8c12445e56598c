// Posterior.cpp: posterior summaries of MCMC draws.
#include "algo/cnv/modeller/Posterior.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "algo/cnv/math/BrentOptimizer.h"
#include "algo/cnv/math/OrderStatistics.h"

namespace cnv {

// Condenses a chain's draws into a mode, an interval and deciles, with computePosterior as the
// entry that runs all three. The mode is the peak that a Brent search finds on the kernel density,
// the interval comes from sliding a window of fixed count over a sorted copy, and the deciles are
// interpolated order statistics. No state is kept between calls.
double kernelDensity(const std::vector<double>& draws, double x, double bandwidth) {
  const double logNorm = std::log(bandwidth) + 0.9189385332046727;  // ln h + ln sqrt(2 pi)
  double sum = 0;
  for (double s : draws) {
    const double z = (x - s) / bandwidth;
    sum += std::exp(-0.5 * z * z - logNorm);
  }
  return sum / static_cast<double>(draws.size());
}

std::array<double, 9> computeDeciles(const double* draws, std::size_t count) {
  if (count == 0) throw std::invalid_argument("Cannot get percentile for zero-length dataset.");
  std::vector<double> sorted(draws, draws + count);
  std::array<double, 9> out{};
  // NaN draws cannot be ordered: the deciles of such draws are NaN.
  if (std::any_of(sorted.begin(), sorted.end(), [](double v) { return std::isnan(v); })) {
    out.fill(std::numeric_limits<double>::quiet_NaN());
    return out;
  }
  std::sort(sorted.begin(), sorted.end());
  const double n = static_cast<double>(count);
  for (int k = 0; k < 9; ++k) {
    // With 4 draws the median sits at 50 * 5 / 100 = 2.5, halfway between the second and third
    // values. The 10th percentile sits at 0.5, before the first draw, and the 90th at 4.5, past
    // the last, so both are clamped to an end value.
    const double b = (k + 1) * 10 * (n + 1) / 100;
    const double c = std::floor(b);
    if (c <= 0)
      out[k] = sorted.front();
    else if (c >= n)
      out[k] = sorted.back();
    else {
      const std::size_t i = static_cast<std::size_t>(c) - 1;  // v_c, 1-based
      out[k] = sorted[i] + (b - c) * (sorted[i + 1] - sorted[i]);
    }
  }
  return out;
}

std::array<double, 9> computeDeciles(const std::vector<double>& draws) {
  return computeDeciles(draws.data(), draws.size());
}

Posterior computePosterior(std::vector<double> draws, double alpha) {
  if (draws.empty()) throw std::invalid_argument("Cannot get posterior for zero-length dataset.");
  if (alpha <= 0 || alpha >= 1) throw std::invalid_argument("Alpha should be within 0 and 1.");
  const std::size_t n = draws.size();
  double sum = 0;
  for (double s : draws) sum += s;
  const double mean = sum / static_cast<double>(n);
  double sd = 0, sq = 0;
  sum = 0;
  for (double s : draws) {
    const double d = s - mean;
    // These deviations would sum to zero in exact arithmetic. Their squared sum over n corrects
    // the variance for the rounding error left in the mean.
    sum += d;
    sq += d * d;
  }
  sd = std::sqrt((sq - sum * sum / static_cast<double>(n)) / (static_cast<double>(n) - 1));
  double lowest = draws[0], highest = draws[0];
  for (double s : draws) {
    lowest = std::min(lowest, s);
    highest = std::max(highest, s);
  }

  Posterior p;
  // Nearly constant draws would give a bandwidth close to zero, so the mean stands in for the
  // mode. A NaN sd fails this test and falls through to the branches below.
  if (std::fabs(sd) < 1e-10) {
    p.mode = mean;
  } else if (std::isnan(mean)) {
    p.mode = mean;
  } else {
    // One draw has a NaN sd; the one-point interval stops the search at its start.
    const double h = 1.06 * sd * std::pow(static_cast<double>(n), -0.2);
    BrentOptimizer search(100, 0.01, 0.01 * (highest - lowest));
    p.mode = search.optimize([&](double x) { return kernelDensity(draws, x, h); }, false, lowest, highest, mean).point;
  }
  if (std::isnan(p.mode)) {
    p.lo = p.hi = p.mode;
  } else {
    std::vector<double> t(draws);
    std::sort(t.begin(), t.end());
    // The window runs from t[r] to t[r + k]: 10 draws with alpha 0.5 give k = 5, so it spans six
    // draws and r goes from 0 to 4.
    const std::size_t k = static_cast<std::size_t>(std::floor((1 - alpha) * static_cast<double>(n)));
    p.lo = t.front();
    p.hi = t.back();
    double width = t.back() - t.front();
    for (std::size_t r = 0; r + k < n; ++r) {
      // The strict comparison keeps the lowest of equally narrow windows.
      if (t[r + k] - t[r] < width) {
        width = t[r + k] - t[r];
        p.lo = t[r];
        p.hi = t[r + k];
      }
    }
  }
  p.deciles = computeDeciles(draws);
  return p;
}

}  // namespace cnv
