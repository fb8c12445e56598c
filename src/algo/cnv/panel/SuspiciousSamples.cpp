// SuspiciousSamples.cpp: the quarter-by-quarter level test of normal samples.
#include "algo/cnv/panel/SuspiciousSamples.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "algo/cnv/math/OrderStatistics.h"
#include "algo/cnv/panel/TangentResult.h"

namespace cnv {

namespace {
constexpr double kMaxDeparture = 0.12;
}  // namespace

std::vector<std::string> findSuspiciousSamples(const TangentResult& result) {
  const RowMajorMatrix& tn = result.tangentNormals;
  const std::vector<std::string>& names = result.counts.sampleNames();
  const std::vector<NamedInterval>& targets = result.counts.targets();
  if (static_cast<int>(names.size()) != tn.cols())
    throw std::invalid_argument(
        "The number of targets in the input tangent normalization result does not match the number of samples");
  const int samples = tn.cols();
  // Both the matrix and the target list are indexed by row below, so the loop stops at the shorter
  // of the two.
  const int rows = std::min(tn.rows(), static_cast<int>(targets.size()));
  std::vector<int> candidates;
  for (int s = 0; s < samples; ++s) candidates.push_back(s);
  std::vector<std::string> found;
  std::vector<double> values;
  // Runs are neighbouring targets with equal contig names, so the targets must be grouped by
  // contig; a contig that comes back later starts a run of its own.
  for (int first = 0; first < rows;) {
    int h = 1;
    while (first + h < rows && std::strcmp(targets[first + h].contig, targets[first].contig) == 0) ++h;
    const int q = h / 4;
    if (q > 0) {
      values.clear();
      for (int r = first; r < first + h; ++r)
        for (int s = 0; s < samples; ++s) values.push_back(std::exp2(tn.get(r, s)));
      // The level includes the values of samples already reported, since they leave only the
      // candidates and not the matrix.
      const double level = medianInPlace(values);
      std::vector<int> kept;
      for (int s : candidates) {
        std::vector<double> v(static_cast<std::size_t>(h));
        for (int j = 0; j < h; ++j) v[static_cast<std::size_t>(j)] = std::exp2(tn.get(first + j, s));
        bool suspicious = false;
        for (int n = 0; n < 4 && !suspicious; ++n) {
          // For a run of 10 targets q is 2 and the quarters start at 0, 2, 5 and 7, so they do not
          // overlap and the last ends within the run. The const span leaves v in target order for
          // the next quarter.
          const int from = n * h / 4;
          const double b = median(std::span<const double>(v.data() + from, static_cast<std::size_t>(q)));
          if (std::fabs(b - level) >= kMaxDeparture) {
            std::fprintf(stderr, "Sample #%d %s is suspicious at contig %s with partial median %g larger than %g.\n", s,
                         names[static_cast<std::size_t>(s)].c_str(), targets[first].contig, b - level, kMaxDeparture);
            found.push_back(names[static_cast<std::size_t>(s)]);
            suspicious = true;
          }
        }
        if (!suspicious) kept.push_back(s);
      }
      // Only samples without a finding go on to the next run, which is why a name is reported
      // once.
      candidates.swap(kept);
    }
    first += h;
  }
  return found;
}

}  // namespace cnv
