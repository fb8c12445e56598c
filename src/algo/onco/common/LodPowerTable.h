// LodPowerTable.h: how likely a tumor LOD threshold is to be reached at each
// read depth, for an alternate allele at a given fraction; the tumor-normal
// callers use it for the power of their strand-artifact tests.
#pragma once
#include <cstdint>
#include <vector>

namespace onco {

// The fewest ALT reads among `depth` that give a tumor LOD (fraction i/depth
// against contamination `contamination`) of at least `threshold` with
// per-base error `error`; -1 when no count does (always at depth 0). When
// the count is found, `fraction` receives how far between the LODs of
// count - 1 and count the threshold lies, as 1 - (T - LOD(k-1)) / (LOD(k) - LOD(k-1)).
int findMinAltCount(std::uint32_t depth, double error, double contamination, double threshold,
                    double& fraction);

// The probability of at least `minAlt` ALT reads among `depth` (plus
// `fraction` of the probability of exactly minAlt - 1) when each read shows
// the ALT with probability (1 - e) f + s (1 - f) e.
double tumorDetectionPower(std::uint32_t depth, int minAlt, double error, double alleleFraction,
                           double fraction, double errorSwitch);

// A value filled once (init) and only read afterwards, so any thread may ask.
class LodPowerTable {
 public:
  // Depths below `maxDepth` are tabulated; `errorSwitch` (0 or 1) says whether
  // reference reads misread as the ALT count towards detection.
  void init(std::uint32_t maxDepth, double error, double contamination, double threshold,
            double errorSwitch);
  // The detection power at `depth` for an ALT at `alleleFraction`; depths past
  // the table are computed on the spot.
  double power(std::uint32_t depth, double alleleFraction) const;

  int minAltCount(std::uint32_t depth) const { return minAltCount_[depth]; }
  double fraction(std::uint32_t depth) const { return fraction_[depth]; }

 private:
  double error_ = 0, contamination_ = 0, threshold_ = 0, errorSwitch_ = 0;
  std::vector<int> minAltCount_;
  std::vector<double> fraction_;
};

}  // namespace onco
