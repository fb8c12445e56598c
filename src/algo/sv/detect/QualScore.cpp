// QualScore.cpp: the default score table and the two score functions.
#include "algo/sv/detect/QualScore.h"

#include <algorithm>

namespace sv {

QualScore::QualScore()
    : table_{6,    40,   11.0 / 34, 20, 40, 0.1, 10, 20, 1.4,  0, 2,  -15, 0,  10, 3.2,
             -600, 0,    1.0 / 60,  -1000, -500, 0.02, 5, 10, 0.2, 0, 20, -1.5, 20, 50, 1.0 / 3} {}

// Zero up to lo, then linear, then held at slope * (hi - lo) from hi on. Term 1 of 23 is 17 * 11 /
// 34 = 5.5, with a cap of 11. The negative slopes of terms 4 and 9 make them penalties.
double QualScore::term(int k, double x) const {
  const double lo = table_[std::size_t(3 * (k - 1))];
  const double hi = table_[std::size_t(3 * (k - 1) + 1)];
  const double slope = table_[std::size_t(3 * (k - 1) + 2)];
  if (x <= lo) return 0.0;
  if (x < hi) return slope * (x - lo);
  return slope * (hi - lo);
}

std::pair<double, double> QualScore::pairScore(int sw, const std::array<double, 9>& x) const {
  double sum = 0.0;
  for (int k : {1, 2, 3, 4, 5, 8}) sum += term(k, x[std::size_t(k - 1)]);
  // Distances: the terms rise as the distance shrinks.
  sum += term(6, -x[5]) + term(7, -x[6]);
  const double t9 = term(9, x[8]) / (sw != 0 ? 1.0 : 10.0);
  sum += t9;
  return {std::max(0.0, sum), t9};
}

double QualScore::insertionScore(std::uint64_t c0, std::uint64_t c1, std::uint64_t p0,
                                 std::uint64_t p1, std::uint64_t d0, std::uint64_t d1,
                                 double ratio, double minAnchored, double minClipped,
                                 double minSupport, double bndDistance) const {
  // Negated as a signed value, since an unsigned one would wrap to a large positive number and
  // earn the full closeness term.
  auto negated = [](std::uint64_t d) { return double(-std::int64_t(d)); };
  // Each side keeps the better of closeness and read pairs; the weaker side counts.
  const double side1 = std::max(term(6, negated(d1)), term(5, double(p1 / 10)));
  // The division is on integers, so 19 read pairs count as 1 and give 3.2. A distance of 60 gives
  // 540 / 60 = 9 and wins.
  const double side0 = std::max(term(6, negated(d0)), term(5, double(p0 / 10)));
  const double sum = term(1, ratio) + term(2, minAnchored) + term(10, minClipped) +
                     term(4, double(c0)) + term(4, double(c1)) + std::min(side1, side0) +
                     term(8, minSupport) + term(9, bndDistance) / 10.0;
  return std::max(0.0, sum);
}

int qualOf(double score) { return int(score + 0.5); }

bool reachesThreshold(double score, double threshold) {
  // A score of 9.6 has QUAL 10 and so reaches a threshold of 10; comparing the raw values would
  // fail it.
  return int(score + 0.5) >= int(threshold + 0.5);
}

std::string filterOf(double score, double threshold) {
  return reachesThreshold(score, threshold) ? "PASS" : "q" + std::to_string(int(threshold + 0.5));
}

}  // namespace sv
