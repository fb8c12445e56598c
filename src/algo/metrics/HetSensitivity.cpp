// HetSensitivity.cpp: rejection sampling of summed base qualities, the
// fraction of sums of k qualities that reach the threshold at n reads, and
// the binomial weights of k alternative reads among n.
#include "algo/metrics/HetSensitivity.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/JavaUtilRandom.h"

namespace {

// Seed of the sampler's generator; the sampled values match those of
// java.util.Random seeded alike.
constexpr std::int64_t kSamplerSeed = 51;
constexpr std::size_t kMaxDepths = 1001;
constexpr int kMaxAttempts = 600;
constexpr double kLog10Of2 = 0.3010299956639812;

// The generator's uniform numbers, drawn in bulk.
class Uniforms {
 public:
  explicit Uniforms(std::int64_t seed) : random_(seed) {}
  double next() {
    if (next_ == buffer_.size()) {
      random_.nextDoubles(buffer_.data(), buffer_.size());
      next_ = 0;
    }
    return buffer_[next_++];
  }

 private:
  JavaUtil::Random random_;
  std::array<double, 4096> buffer_{};
  std::size_t next_ = buffer_.size();
};

// One quality drawn in proportion to `weights` (each at most 1) by rejection;
// 0 after kMaxAttempts rejections. Each attempt takes two uniform numbers.
std::int32_t drawQuality(const std::vector<double>& weights, Uniforms& uniforms) {
  const double size = static_cast<double>(weights.size());
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const auto i = static_cast<std::int32_t>(uniforms.next() * size);
    if (weights[static_cast<std::size_t>(i)] > uniforms.next()) return i;
  }
  return 0;
}

}  // namespace

double theoreticalHetSensitivity(const std::vector<double>& qualityFractions,
                                 const std::vector<double>& depthFractions, std::int32_t sampleSize,
                                 double logOddsThreshold) {
  const std::size_t n = std::min(depthFractions.size(), kMaxDepths);
  double top = 0.0;
  for (double q : qualityFractions) top = std::max(top, q);
  std::vector<double> weights(qualityFractions.size());
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = qualityFractions[i] / top;
  if (sampleSize <= 0 || n == 0 || weights.empty()) return 0.0;

  Uniforms uniforms(kSamplerSeed);
  const auto s = static_cast<std::size_t>(sampleSize);
  // samples[d * s + pass]: the sum of d drawn qualities of that pass.
  std::vector<std::int32_t> samples(n * s);
  for (std::size_t pass = 0; pass < s; ++pass) {
    std::int32_t sum = 0;
    for (std::size_t d = 0; d < n; ++d) {
      samples[d * s + pass] = sum;
      sum += drawQuality(weights, uniforms);
    }
  }

  std::vector<double> thresholds(n);
  for (std::size_t i = 0; i < n; ++i)
    thresholds[i] = (static_cast<double>(i) * kLog10Of2 + logOddsThreshold) * 10;

  // detect[k * n + i]: fraction of the sums of k qualities reaching threshold i.
  std::vector<double> detect(n * n, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    auto first = samples.begin() + static_cast<std::ptrdiff_t>(k * s);
    std::sort(first, first + static_cast<std::ptrdiff_t>(s));
    std::size_t i = 0, j = 0;
    while (i < n && j < s) {
      if (thresholds[i] <= static_cast<double>(first[static_cast<std::ptrdiff_t>(j)])) {
        detect[k * n + i] = static_cast<double>(s - j) / static_cast<double>(s);
        ++i;
      } else {
        ++j;
      }
    }
  }

  double sensitivity = 0.0;
  std::vector<double> row{1.0}, next;
  for (std::size_t depth = 0; depth < n; ++depth) {
    if (depth > 0) {
      next.assign(depth + 1, 0.0);
      next[0] = std::pow(0.5, static_cast<double>(depth));
      for (std::size_t j = 1; j < depth; ++j)
        next[j] = row[j - 1] * ((0.5 * static_cast<double>(depth)) / static_cast<double>(j));
      next[depth] = next[0];
      row.swap(next);
    }
    for (std::size_t k = 0; k <= depth; ++k)
      sensitivity += (row[k] * depthFractions[depth]) * detect[k * n + depth];
  }
  return sensitivity;
}
