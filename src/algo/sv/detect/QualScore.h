// QualScore.h: the score of an SV call, a sum of capped piecewise-linear terms
// of its features, and the rounding of a score into QUAL and FILTER.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace sv {

// Immutable after construction; any thread may score through a const reference.
class QualScore {
 public:
  QualScore();  // the default table

  // Term k (1 to 10) of the table for value x.
  double term(int k, double x) const;

  // A breakend pair: features x[0..8] are x1 to x9; x6 and x7 are distances
  // (2147483647 when there is none). Returns the score (never negative) and
  // the ninth term after its division by 10 when `sw` is 0.
  std::pair<double, double> pairScore(int sw, const std::array<double, 9>& x) const;

  // An insertion, from conflict counts, read-pair counts and distances of its
  // two sides and its ratio, shortest anchored and clipped lengths, smallest
  // support and breakend distance; never negative.
  double insertionScore(std::uint64_t c0, std::uint64_t c1, std::uint64_t p0, std::uint64_t p1,
                        std::uint64_t d0, std::uint64_t d1, double ratio, double minAnchored,
                        double minClipped, double minSupport, double bndDistance) const;

 private:
  std::array<double, 30> table_;  // (lo, hi, slope) triples 1 to 10
};

// QUAL of a score: rounded half up, truncated toward zero.
int qualOf(double score);
// Whether a score reaches a threshold once both are rounded.
bool reachesThreshold(double score, double threshold);
// "PASS" when the score reaches the threshold, else "q" and the rounded threshold.
std::string filterOf(double score, double threshold);

}  // namespace sv
