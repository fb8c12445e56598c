// Posterior.h: the summary of one model parameter's MCMC draws: a kernel
// density mode, the narrowest credible interval and the nine deciles.
#pragma once
#include <array>
#include <cstddef>
#include <vector>

namespace cnv {

// Any field may be NaN: draws that are all NaN (a segment without data)
// give NaN everywhere.
struct Posterior {
  double mode = 0;
  double lo = 0;
  double hi = 0;
  std::array<double, 9> deciles{};
};

// Gaussian kernel density estimate of `draws` at x.
double kernelDensity(const std::vector<double>& draws, double x, double bandwidth);

// 1 - alpha of the draws lie in [lo, hi]. Throws std::invalid_argument
// "Cannot get posterior for zero-length dataset." without draws and "Alpha
// should be within 0 and 1." for alpha outside (0, 1).
Posterior computePosterior(std::vector<double> draws, double alpha);

// The 10th, ..., 90th percentiles by the p(n+1)/100 rule; throws
// std::invalid_argument "Cannot get percentile for zero-length dataset."
// without values. The input is not reordered.
std::array<double, 9> computeDeciles(const std::vector<double>& draws);
std::array<double, 9> computeDeciles(const double* draws, std::size_t count);

}  // namespace cnv
