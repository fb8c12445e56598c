// PanelPreparation.cpp: the target filter by median and the preparation of the
// log-ratio matrix of a panel of normals.
#include "algo/cnv/panel/PanelPreparation.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "algo/cnv/counts/TargetWeightMatrix.h"
#include "algo/cnv/math/OrderStatistics.h"

namespace cnv {

namespace {

// Magnitudes strictly below this count as zero, both in the rounding and in every zero test of the
// preparation, so the filters and the imputation agree on which elements are zero.
constexpr double kZero = 1e-10;

bool isZero(double v) { return std::fabs(v) < kZero; }

// Four significant digits below 1, three decimals from 1 on; the scaling
// factor is an exact power of ten.
double roundValue(double v) {
  // Each step of ten brings v closer to 1, so the loop ends after at most about ten turns and the
  // factor fits 64 bits. Example: 0.0123456 becomes 1.23456 with a factor of 100, rounds to 1.235
  // and returns as 0.01235.
  if (v > kZero && v < 1) {
    std::int64_t factor = 1;
    while (v > kZero && v < 1) {
      v *= 10;
      factor *= 10;
    }
    return std::round(v * 1000) / 1000 / static_cast<double>(factor);
  }
  // Values from 1 on come here, and so do negative ones and those at or below kZero: 12.34567
  // gives 12.346, while 1e-11 gives 0.
  return std::round(v * 1000) / 1000;
}

[[noreturn]] void noTargetsLeft() {
  throw std::runtime_error("All target probes are removed. Cannot perform CNV PoN creation. Exiting.");
}

[[noreturn]] void noSamplesLeft() {
  throw std::runtime_error("All samples are removed. Cannot perform CNV PoN creation. Exiting.");
}

// Removes the columns of `remove` (ascending, positions in the current matrix).
void removeColumns(TargetWeightMatrix& m, const std::vector<int>& remove) {
  // Going from the highest position down keeps the remaining positions valid. With {2, 5},
  // removing column 2 first would move the old column 5 to position 4, and the wrong sample would
  // go next.
  for (auto it = remove.rbegin(); it != remove.rend(); ++it) m.removeColumn(*it);
}

}  // namespace

// Rounding comes first, so the medians, the threshold and the returned factors all derive from
// rounded counts. The percentile is taken once over all targets, before any of them is removed.
std::vector<double> filterLowMedianTargets(TargetWeightMatrix& counts, double p, int debugLevel) {
  for (int r = 0; r < counts.rows(); ++r)
    for (int c = 0; c < counts.cols(); ++c) counts.set(r, c, roundValue(counts.get(r, c)));
  counts.computeMedians("all");
  const double threshold = percentile(counts.cachedRowMedians(), p);
  if (debugLevel >= 1) {
    std::fprintf(stderr, "Column medians: ");
    for (double m : counts.cachedColumnMedians()) std::fprintf(stderr, "%g, ", m);
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "Removing targets with low medians (threshold = %g).\n", threshold);
  }
  std::vector<int> low;
  for (int r = 0; r < counts.rows(); ++r) {
    // The comparison is relative to the threshold, which keeps targets that differ from it only by
    // rounding noise. With a threshold of 0.5, a median of 0.499 gives -0.002 and is removed,
    // while 0.499999 gives -0.000002 and stays.
    const double m = counts.cachedRowMedians()[static_cast<std::size_t>(r)];
    // A zero threshold gives an infinite or undefined ratio: nothing is low.
    if ((m - threshold) / threshold < -1e-5) {
      if (debugLevel >= 2) std::fprintf(stderr, "Remove target #%d with median = %g.\n", r, m);
      low.push_back(r);
    }
  }
  // Rows go in one call after the loop, because the loop indexes the cached medians by the
  // positions the rows had when it began.
  if (!low.empty()) counts.removeRows(low);
  std::fprintf(stderr, "Removed %lu out of %lu targets with low medians below threshold %g.\n",
               static_cast<unsigned long>(low.size()), static_cast<unsigned long>(low.size() + counts.rows()),
               threshold);
  if (counts.rows() == 0) noTargetsLeft();
  // Read again after the removal and indexed by the new row positions, so this relies on
  // removeRows keeping the cached medians in step with the rows. The copy holds the medians from
  // before the division, which is what the caller gets back.
  std::vector<double> medians = counts.cachedRowMedians();
  for (int r = 0; r < counts.rows(); ++r) {
    const double m = medians[static_cast<std::size_t>(r)];
    for (int c = 0; c < counts.cols(); ++c) counts.set(r, c, m == 0 ? 0.0 : counts.get(r, c) / m);
  }
  return medians;
}

void preparePanel(TargetWeightMatrix& m, double zeroSamplePercent, double zeroTargetPercent, double outlierPercent,
                  double truncatePercent, int debugLevel) {
  // Zero filter on samples.
  int maxZeros = static_cast<int>(std::ceil(zeroSamplePercent * m.rows() / 100));
  // The limit is rounded up and a sample may reach it: 5 percent of 1010 targets is 50.5, so the
  // limit is 51, a sample with 51 zeros stays and one with 52 goes.
  if (debugLevel >= 1) std::fprintf(stderr, "Remove samples with too many zeros. Max # of zeros = %d.\n", maxZeros);
  {
    // One counter per sample lets the matrix be walked row by row; isZero adds 0 or 1 to each.
    std::vector<int> zeros(static_cast<std::size_t>(m.cols()), 0);
    for (int r = 0; r < m.rows(); ++r)
      for (int c = 0; c < m.cols(); ++c) zeros[static_cast<std::size_t>(c)] += isZero(m.get(r, c));
    std::vector<int> remove;
    for (int c = 0; c < m.cols(); ++c)
      if (zeros[static_cast<std::size_t>(c)] > maxZeros) {
        if (debugLevel >= 2)
          std::fprintf(stderr, "Remove sample #%d with # of zeros = %d.\n", c, zeros[static_cast<std::size_t>(c)]);
        remove.push_back(c);
      }
    const int before = m.cols();
    removeColumns(m, remove);
    std::fprintf(stderr, "Removed %d out of %d samples with too many zeros (>%d).\n", static_cast<int>(remove.size()),
                 before, maxZeros);
  }
  if (m.cols() == 0) noSamplesLeft();

  // Zero filter on targets.
  maxZeros = static_cast<int>(std::ceil(m.cols() * zeroTargetPercent / 100));
  // This limit is taken from the samples that survived the first filter, so the order of the two
  // filters affects the result. At 2 percent of 48 samples, 0.96 rounds up to 1 and a target with
  // two zeros is removed.
  if (debugLevel >= 1) std::fprintf(stderr, "Remove targets with too many zeros. Max # of zeros = %d.\n", maxZeros);
  {
    std::vector<int> remove;
    for (int r = 0; r < m.rows(); ++r) {
      int zeros = 0;
      for (int c = 0; c < m.cols(); ++c) zeros += isZero(m.get(r, c));
      if (zeros > maxZeros) {
        if (debugLevel >= 2) std::fprintf(stderr, "Remove target #%d with # of zeros = %d.\n", r, zeros);
        remove.push_back(r);
      }
    }
    const int before = m.rows();
    if (!remove.empty()) m.removeRows(remove);
    std::fprintf(stderr, "Removed %d out of %d targets with too many zeros (>%d).\n", static_cast<int>(remove.size()),
                 before, maxZeros);
  }
  if (m.rows() == 0) noTargetsLeft();

  // Extreme-median filter on samples.
  {
    // Zeros are still in the matrix here and pull a sample's median down. The medians are computed
    // once, and columns are removed only after the loop, so each index still fits its column.
    const std::vector<double> medians = m.getColumnMedians();
    const double upper = percentile(medians, 100 - outlierPercent);
    const double lower = percentile(medians, outlierPercent);
    if (debugLevel >= 1) std::fprintf(stderr, "Remove samples with extreme median (%g - %g).\n", lower, upper);
    std::vector<int> remove;
    for (int c = 0; c < m.cols(); ++c) {
      const double median = medians[static_cast<std::size_t>(c)];
      if (median < lower || median > upper) {
        // The name list may be shorter than the matrix is wide; the name is then printed as an
        // empty string.
        if (debugLevel >= 2)
          std::fprintf(
              stderr, "Remove sample #%d (%s) with median = %g.\n", c,
              c < static_cast<int>(m.sampleNames().size()) ? m.sampleNames()[static_cast<std::size_t>(c)].c_str() : "",
              median);
        remove.push_back(c);
      }
    }
    const int before = m.cols();
    removeColumns(m, remove);
    std::fprintf(stderr, "Removed %d out of %d samples with extreme medians (>%g or <%g).\n",
                 static_cast<int>(remove.size()), before, upper, lower);
  }
  if (m.cols() == 0) noSamplesLeft();

  // A target with no non-zero value left has nothing to impute from: it goes
  // the way of the targets with too many zeros.
  {
    // Such rows can appear when samples are dropped after the target filter. They can also pass
    // that filter: with one sample and a small positive percentage the limit is ceil(0.02) = 1,
    // which one zero does not exceed. After this step nonZero below holds at least one value for
    // every row.
    std::vector<int> remove;
    for (int r = 0; r < m.rows(); ++r) {
      bool allZero = true;
      for (int c = 0; c < m.cols() && allZero; ++c) allZero = isZero(m.get(r, c));
      if (allZero) {
        if (debugLevel >= 2) std::fprintf(stderr, "Remove target #%d with # of zeros = %d.\n", r, m.cols());
        remove.push_back(r);
      }
    }
    if (!remove.empty()) {
      const int before = m.rows();
      m.removeRows(remove);
      std::fprintf(stderr, "Removed %d out of %d targets with only zeros.\n", static_cast<int>(remove.size()), before);
    }
  }
  if (m.rows() == 0) noTargetsLeft();

  // Imputation.
  if (debugLevel >= 1) std::fprintf(stderr, "Impute the elements of zero values with non-zero sample median.\n");
  int imputed = 0;
  std::vector<double> nonZero;
  for (int r = 0; r < m.rows(); ++r) {
    // The buffer is reused from row to row and has to be emptied first, or values of earlier
    // targets would enter this target's median.
    nonZero.clear();
    for (int c = 0; c < m.cols(); ++c)
      if (!isZero(m.get(r, c))) nonZero.push_back(m.get(r, c));
    if (static_cast<int>(nonZero.size()) == m.cols()) continue;
    // The fill is fixed before any element is set, so imputed values do not influence it. For the
    // row 0, 0.8, 1.2, 1.0 it is the median of the last three, 1.0.
    const double fill = medianInPlace(nonZero);
    for (int c = 0; c < m.cols(); ++c)
      if (isZero(m.get(r, c))) {
        if (debugLevel >= 2) std::fprintf(stderr, "Set element (%d, %d) %g -> %g.\n", r, c, m.get(r, c), fill);
        m.set(r, c, fill);
        ++imputed;
      }
  }
  std::fprintf(stderr, "Imputed %d elements with row medians.\n", imputed);

  // Truncation.
  {
    // Both bounds come from a copy taken after the imputation and before the first clamp, so
    // clamped elements do not shift them.
    const std::vector<double> all = m.toRowMajorArray();
    const double lower = percentile(all, truncatePercent);
    const double upper = percentile(all, 100 - truncatePercent);
    if (debugLevel >= 1) std::fprintf(stderr, "Truncate outlier elements (%g - %g).\n", lower, upper);
    int truncated = 0;
    for (int r = 0; r < m.rows(); ++r)
      for (int c = 0; c < m.cols(); ++c) {
        const double v = m.get(r, c);
        // With bounds 0.2 and 3, a value of 5 becomes 3, 0.1 becomes 0.2 and 1.5 stays; only
        // elements that change are written and counted.
        const double to = v > upper ? upper : v < lower ? lower : v;
        if (to != v) {
          if (debugLevel >= 2) std::fprintf(stderr, "Truncate element (%d, %d) %g -> %g\n", r, c, v, to);
          m.set(r, c, to);
          ++truncated;
        }
      }
    std::fprintf(stderr, "Truncated %d elements outside the bound [%g, %g].\n", truncated, lower, upper);
  }

  // Normalisation and centring.
  {
    // Medians are taken again because imputation and truncation changed the values. A value equal
    // to its column's median becomes 0 and one twice as large becomes 1. A zero reaching the
    // logarithm would give minus infinity, so imputation has to come before this step.
    const std::vector<double> medians = m.getColumnMedians();
    if (debugLevel >= 1) std::fprintf(stderr, "Normalize by column median and apply log_2.\n");
    for (int r = 0; r < m.rows(); ++r)
      for (int c = 0; c < m.cols(); ++c) m.set(r, c, std::log2(m.get(r, c) / medians[static_cast<std::size_t>(c)]));
    // One constant is subtracted from the whole matrix, so samples keep their offsets from each
    // other. Column medians of -0.2, 0.1 and 0.3 give a centre of 0.1 and end at -0.3, 0 and 0.2.
    const double centre = median(m.getColumnMedians());
    if (debugLevel >= 1) std::fprintf(stderr, "subtract all matrix values with median of colMedians %g.\n", centre);
    for (int r = 0; r < m.rows(); ++r)
      for (int c = 0; c < m.cols(); ++c) m.set(r, c, m.get(r, c) - centre);
  }
}

}  // namespace cnv
